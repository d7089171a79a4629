// The sound of the steady tone benchmark and test, and what a recording of
// it holds.
//
//   tone_tool make SECONDS           raw s16le stereo 48 kHz on stdout: a
//                                    steady 440 Hz tone on the left, a 30 ms
//                                    1 kHz beep on the right at 0.5 s, 1.5 s, ...
//   tone_tool read < SOUND.raw       the same format in: one line
//     start_ms=  the first 5 ms window where the tone is at half its usual level
//     seconds=   the sound's length
//     events=    t_ms:kind:length_ms,... holes (the tone below half its
//                level) and jumps (its phase moved by more than 0.25 rad
//                from one window to the next), neighbouring windows as one
//     beeps=     t_ms,... where each beep starts (to the sample)
//
// The tone's phase is fitted in Hann-windowed 5 ms windows against the
// sample clock, so a lost, doubled or misplaced stretch longer than about
// 6 samples shows as a jump even where the level stays.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

namespace {

constexpr double kRate = 48'000;
constexpr double kTone = 440;
constexpr double kBeep = 1'000;
constexpr double kPi = 3.14159265358979323846;
constexpr int kWindow = 240;  // 5 ms

int make(double seconds) {
    const auto frames = int64_t(seconds * kRate);
    std::vector<int16_t> buf;
    buf.reserve(2 * 4'800);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double left = 0.3 * std::sin(2 * kPi * kTone * t);
        const double in_second = std::fmod(t, 1.0) - 0.5;  // the beep starts at each half second
        const double right = in_second >= 0 && in_second < 0.030 ? 0.3 * std::sin(2 * kPi * kBeep * in_second) : 0;
        buf.push_back(int16_t(std::lrint(left * 32767)));
        buf.push_back(int16_t(std::lrint(right * 32767)));
        if (buf.size() == buf.capacity()) {
            if (std::fwrite(buf.data(), 2, buf.size(), stdout) != buf.size()) return 1;
            buf.clear();
        }
    }
    if (!buf.empty() && std::fwrite(buf.data(), 2, buf.size(), stdout) != buf.size()) return 1;
    return 0;
}

int read_sound() {
    std::vector<int16_t> all;
    int16_t chunk[8'192];
    size_t n;
    while ((n = std::fread(chunk, 2, 8'192, stdin)) > 0) all.insert(all.end(), chunk, chunk + n);
    const size_t frames = all.size() / 2;
    std::vector<double> hann(kWindow);
    double hann_sum = 0;
    for (int i = 0; i < kWindow; ++i) {
        hann[i] = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / kWindow);
        hann_sum += hann[i];
    }
    const double w = 2 * kPi * kTone / kRate;
    const size_t windows = frames / kWindow;
    std::vector<double> amp(windows), phase(windows);
    for (size_t j = 0; j < windows; ++j) {
        double re = 0, im = 0;
        for (int i = 0; i < kWindow; ++i) {
            const size_t s = j * kWindow + i;
            const double x = all[2 * s] / 32767.0 * hann[i];
            re += x * std::cos(w * double(s));
            im -= x * std::sin(w * double(s));
        }
        amp[j] = 2 * std::hypot(re, im) / hann_sum;
        phase[j] = std::atan2(im, re);
    }
    std::vector<double> sorted(amp);
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted.empty() ? 0 : sorted[sorted.size() * 3 / 4];
    const double half = usual / 2;

    size_t start = 0;
    while (start < windows && amp[start] < half) ++start;
    std::printf("start_ms=%.0f seconds=%.3f", double(start * kWindow) / kRate * 1000, double(frames) / kRate);

    // Holes and jumps after the start.
    std::string events;
    size_t j = start + 1;
    while (j < windows) {
        const bool hole = amp[j] < half;
        double d = phase[j] - phase[j - 1];
        d = std::remainder(d, 2 * kPi);
        const bool jump = !hole && amp[j - 1] >= half && std::fabs(d) > 0.25;
        if (!hole && !jump) {
            ++j;
            continue;
        }
        const size_t first = j;
        bool any_hole = hole;
        ++j;
        while (j < windows) {
            const bool h = amp[j] < half;
            double e = std::remainder(phase[j] - phase[j - 1], 2 * kPi);
            if (!h && amp[j - 1] >= half && std::fabs(e) <= 0.25) break;
            any_hole = any_hole || h;
            ++j;
        }
        char item[96];
        std::snprintf(item, sizeof item, "%s%.0f:%s:%.0f", events.empty() ? "" : ",",
                      double(first * kWindow) / kRate * 1000, any_hole ? "hole" : "jump",
                      double((j - first) * kWindow) / kRate * 1000);
        events += item;
    }
    std::printf(" events=%s", events.c_str());

    // Beep onsets on the right: the first sample above a third of the
    // beep's level after at least 200 ms below it.
    int16_t peak = 0;
    for (size_t s = 0; s < frames; ++s) peak = std::max<int16_t>(peak, int16_t(std::abs(int(all[2 * s + 1]))));
    std::string beeps;
    const int threshold = peak / 3;
    int64_t last_loud = -int64_t(kRate);
    for (size_t s = 0; s < frames && threshold > 100; ++s) {
        if (std::abs(int(all[2 * s + 1])) <= threshold) continue;
        if (int64_t(s) - last_loud > int64_t(kRate / 5)) {
            char item[32];
            std::snprintf(item, sizeof item, "%s%.2f", beeps.empty() ? "" : ",", double(s) / kRate * 1000);
            beeps += item;
        }
        last_loud = int64_t(s);
    }
    std::printf(" beeps=%s\n", beeps.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return make(std::atof(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) return read_sound();
    std::fprintf(stderr, "usage: tone_tool make SECONDS > sound.raw | tone_tool read < sound.raw\n");
    return 2;
}
