// fast_start IN OUT: runs the fast-start rewrite and prints "rewritten",
// "not needed" (exit status 0) or the error with its causes (exit status 1).
#include <cstdio>

#include "mp4/fast_start.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fast_start IN OUT\n");
        return 2;
    }
    auto r = vantrel::fast_start(argv[1], argv[2]);
    if (!r) {
        std::printf("%s\n", vantrel::to_string(r.error()).c_str());
        return 1;
    }
    std::printf("%s\n", *r == vantrel::FastStart::rewritten ? "rewritten" : "not needed");
    return 0;
}
