// Timing helper of bench/fast_start.sh.
//   fast_start_bench rewrite IN OUT   -> "seconds=<s> peak_rss_kb=<n>"
//   fast_start_bench preview IN.ppm   -> "images_ms=<ms> jpeg_ms=<ms>" (best of several runs)
// The preview mode times make_thumbnail + render_card against plain JPEG
// encodes of the same two images (the thumbnail's and the card's pixels).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mp4/fast_start.h"
#include "ppm.h"
#include "preview/card.h"
#include "preview/jpeg.h"
#include "preview/preview.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time as fractional milliseconds; rewrite divides it by 1000 to print
// seconds.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int rewrite(const char* in, const char* out) {
    const auto t0 = Clock::now();
    // Only the wall-clock time of the fast_start call is measured; on failure its error goes to
    // stderr and the exit code is 1.
    auto r = vantrel::fast_start(in, out);
    const double s = ms_since(t0) / 1000.0;
    if (!r) {
        std::fprintf(stderr, "fast_start: %s\n", vantrel::to_string(r.error()).c_str());
        return 1;
    }
    rusage ru{};
    // ru_maxrss is the peak resident size of the whole process so far, in kilobytes on Linux, so
    // it also includes what the process held before the rewrite.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds=%.4f peak_rss_kb=%ld\n", s, ru.ru_maxrss);
    return 0;
}

int preview(const char* ppm) {
    std::string error;
    auto frame = vantrel::tools::read_ppm(ppm, error);
    if (!frame) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path();
    const auto thumb = dir / "vantrel-bench-thumb.jpg", card = dir / "vantrel-bench-card.jpg";
    // Both images are built once, outside the loop, so the JPEG timing covers only encoding. The
    // same 42.0 goes to card_image and render_card, so both timings work on the same card.
    auto thumb_px = vantrel::thumbnail_image(*frame);
    auto card_px = vantrel::card_image(*frame, 42.0);
    if (!thumb_px || !card_px) return 1;
    // Each timing keeps its minimum over seven runs; starting at 1e9 ms lets the first run always
    // replace it.
    double best_images = 1e9, best_jpeg = 1e9;
    vantrel::JpegEncoder encoder;
    std::vector<uint8_t> out;
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        if (!vantrel::make_thumbnail(*frame, thumb) || !vantrel::render_card(*frame, 42.0, card)) return 1;
        best_images = std::min(best_images, ms_since(t0));
        t0 = Clock::now();
        // The encoded bytes are never used; only the time counts.
        if (!encoder.encode(*thumb_px, vantrel::thumbnail_quality, out) ||
            !encoder.encode(*card_px, vantrel::card_qualities[0], out)) {
            return 1;
        }
        best_jpeg = std::min(best_jpeg, ms_since(t0));
    }
    // Removal errors are caught in ec, so a missing file does not throw.
    std::error_code ec;
    std::filesystem::remove(thumb, ec);
    std::filesystem::remove(card, ec);
    std::printf("images_ms=%.2f jpeg_ms=%.2f\n", best_images, best_jpeg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The argument count must match the mode exactly; anything else prints usage and exits 2.
    if (mode == "rewrite" && argc == 4) return rewrite(argv[2], argv[3]);
    if (mode == "preview" && argc == 3) return preview(argv[2]);
    std::fprintf(stderr, "usage: fast_start_bench rewrite IN OUT | preview IN.ppm\n");
    return 2;
}
