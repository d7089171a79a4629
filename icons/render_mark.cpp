// render_mark SIZE > out.pam: writes the Vantrel mark at SIZE x SIZE as a PAM
// (RGB_ALPHA) image, drawn by the same code as the built-in window icon.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/icon_art.h"

int main(int argc, char** argv) {
    const int size = argc == 2 ? std::atoi(argv[1]) : 0;
    if (size < 1 || size > 4096) {
        std::fprintf(stderr, "usage: render_mark SIZE\n");
        return 2;
    }
    std::vector<uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    vantrel::icon_art::render_mark_into(rgba, size);
    std::printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", size,
                size);
    std::fwrite(rgba.data(), 1, rgba.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
