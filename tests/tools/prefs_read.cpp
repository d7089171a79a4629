// prefs_read FILE: prints exactly what save_prefs would write for the Prefs
// read from FILE (the defaults when it is missing or unusable).
#include <cstdio>
#include <string>

#include "core/prefs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: prefs_read FILE\n");
        return 2;
    }
    std::string out = vantrel::format_prefs(vantrel::read_prefs(argv[1]));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
