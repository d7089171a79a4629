// card IN.ppm DURATION OUT.jpg [--ppm RAW.ppm]: draws the share card of a
// preview frame; with --ppm also writes the card's pixels before encoding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ppm.h"
#include "preview/card.h"
#include "preview/preview.h"
#include "util/float_format.h"

int main(int argc, char** argv) {
    // Four arguments is the plain form; six only when the fourth is exactly "--ppm", so any other
    // flag or a missing RAW path exits 2.
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--ppm")) {
        std::fprintf(stderr, "usage: card IN.ppm DURATION OUT.jpg [--ppm RAW.ppm]\n");
        return 2;
    }
    std::string error;
    auto frame = vantrel::tools::read_ppm(argv[1], error);
    if (!frame) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A DURATION that does not parse is a usage error (exit 2), while read, draw or write failures
    // exit 1.
    const auto read = vantrel::parse_float(argv[2]);
    if (!read) {
        std::fprintf(stderr, "DURATION must be a number of seconds\n");
        return 2;
    }
    const double duration = *read;
    if (argc == 6) {
        // The card is drawn twice, once by card_image for the raw PPM and once by render_card for
        // the JPEG; a failed PPM step stops before any JPEG is written.
        auto raw = vantrel::card_image(*frame, duration);
        if (!raw || !vantrel::tools::write_ppm(argv[5], *raw)) {
            // raw still holds an image here only when write_ppm failed, which picks the message.
            std::fprintf(stderr, "%s\n", raw ? "cannot write the PPM" : vantrel::to_string(raw.error()).c_str());
            return 1;
        }
    }
    if (auto st = vantrel::render_card(*frame, duration, argv[3]); !st) {
        std::fprintf(stderr, "%s\n", vantrel::to_string(st.error()).c_str());
        return 1;
    }
    return 0;
}
