// thumbnail IN.ppm OUT.jpg: writes the thumbnail of a preview frame.
#include <cstdio>

#include "ppm.h"
#include "preview/preview.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: thumbnail IN.ppm OUT.jpg\n");
        return 2;
    }
    std::string error;
    auto frame = vantrel::tools::read_ppm(argv[1], error);
    if (!frame) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (auto st = vantrel::make_thumbnail(*frame, argv[2]); !st) {
        std::fprintf(stderr, "%s\n", vantrel::to_string(st.error()).c_str());
        return 1;
    }
    return 0;
}
