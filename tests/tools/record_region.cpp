// record_region: records a region of the X display with the program's own
// recording pipeline (X11 capture, FFmpeg encoder, PulseAudio sources) and
// no user interface, for the desktop tests and the benchmark.
//
//   record_region --region X,Y,W,H [--monitor L,T,W,H] [--seconds S]
//                 [--pause-at S --pause-for S] [--no-system-audio] [--mic]
//                 [--mic-device NAME] [--preset P] [--until-input]
//                 [--system-audio-off A,B] --out FILE.mp4
//
// --until-input: records until a line (or the end) comes on standard
// input, in place of --seconds; "recording" on standard output tells that
// the recording runs. --system-audio-off A,B: the system audio's switch is
// turned off A s into the recording and on again at B s (without a pause).
//
// The recording is written to the temporary folder, finished, and moved to
// FILE.mp4. Prints "recorded_ms=<n> paused_ms=<n> preview=<0|1>" on
// success (the time the video should last, and the time it was paused);
// exit 1 with the error on stderr otherwise, also when the capture ended
// by itself (the file then holds what was recorded until then).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "platform/linux/ffmpeg/encoder_ffmpeg.h"
#include "platform/linux/pulse/audio_pulse.h"
#include "platform/linux/x11/capture_x11.h"
#include "platform/linux/xdg/xdg_services.h"
#include "recorder/recorder.h"
#include "recorder/session.h"
#include "util/float_format.h"

using namespace vantrel;

namespace {

bool parse_quad(const char* text, int64_t out[4]) {
    return std::sscanf(text, "%ld,%ld,%ld,%ld", &out[0], &out[1], &out[2], &out[3]) == 4;
}

bool read_seconds(const char* text, double& out) {
    auto v = parse_float(text);
    if (!v) return false;
    out = *v;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: record_region --region X,Y,W,H [--monitor L,T,W,H] [--seconds S] "
                 "[--pause-at S --pause-for S] [--no-system-audio] [--mic] [--mic-device NAME] "
                 "[--preset P] [--until-input] [--system-audio-off A,B] --out FILE.mp4\n");
    return 2;
}

void set_paused(App& app, bool paused) {
    std::lock_guard lock(app.state->current_recording.mutex);
    auto& rec = app.state->current_recording.value;
    if (!rec || !rec->session) return;
    MonoInstant now = app.now();
    if (paused) {
        rec->pause_start = now;
    } else if (rec->pause_start) {
        rec->paused_total += now - *rec->pause_start;
        rec->pause_start.reset();
    }
    rec->session->pause_flag->store(paused);
}

void sleep_seconds(double s) {
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace

int main(int argc, char** argv) {
    int64_t region[4] = {-1, -1, -1, -1};
    int64_t monitor[4] = {0, 0, 1920, 1080};
    double seconds = 3.0, pause_at = -1.0, pause_for = 0.0, off_at = -1.0, on_at = -1.0;
    bool system_audio = true, mic = false, until_input = false;
    std::optional<std::string> mic_device;
    std::string preset = "veryfast";
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--region") {
            if (!(v = value()) || !parse_quad(v, region)) return usage();
        } else if (a == "--monitor") {
            if (!(v = value()) || !parse_quad(v, monitor)) return usage();
        } else if (a == "--seconds") {
            if (!(v = value()) || !read_seconds(v, seconds)) return usage();
        } else if (a == "--pause-at") {
            if (!(v = value()) || !read_seconds(v, pause_at)) return usage();
        } else if (a == "--pause-for") {
            if (!(v = value()) || !read_seconds(v, pause_for)) return usage();
        } else if (a == "--no-system-audio") {
            system_audio = false;
        } else if (a == "--mic") {
            mic = true;
        } else if (a == "--mic-device") {
            if (!(v = value())) return usage();
            mic_device = v;
        } else if (a == "--preset") {
            if (!(v = value())) return usage();
            preset = v;
        } else if (a == "--system-audio-off") {
            if (!(v = value()) || std::sscanf(v, "%lf,%lf", &off_at, &on_at) != 2 || off_at < 0 || on_at < off_at)
                return usage();
        } else if (a == "--until-input") {
            until_input = true;
        } else if (a == "--out") {
            if (!(v = value())) return usage();
            out = v;
        } else {
            return usage();
        }
    }
    if (region[2] <= 0 || region[3] <= 0 || out.empty()) return usage();

    auto folders = linux_shell::make_xdg_folders();
    linux_media::X11CaptureLayer capture;
    linux_media::FfmpegEncoderFactory encoders(preset);
    linux_media::PulseAudioLayer audio;

    App app;
    app.state = std::make_unique<AppState>();
    app.folders = folders.get();
    app.capture = &capture;
    app.encoder = &encoders;
    app.audio = &audio;
    app.state->system_audio->store(system_audio);
    app.state->mic->store(mic);
    app.state->mic_device->set(mic_device);

    MonitorEntry entry;
    entry.hmonitor = 1;
    entry.left = int32_t(monitor[0]);
    entry.top = int32_t(monitor[1]);
    entry.pixel_width = uint32_t(monitor[2]);
    entry.pixel_height = uint32_t(monitor[3]);
    Region r{uint32_t(region[0]), uint32_t(region[1]), uint32_t(region[2]), uint32_t(region[3])};

    if (auto s = start_recording(app, entry, r); !s) {
        std::fprintf(stderr, "record_region: %s\n", to_string(s.error()).c_str());
        return 1;
    }
    if (until_input) {
        std::printf("recording\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    } else if (pause_at >= 0 && pause_for > 0) {
        sleep_seconds(pause_at);
        set_paused(app, true);
        sleep_seconds(pause_for);
        set_paused(app, false);
        sleep_seconds(seconds - pause_at - pause_for);
    } else if (off_at >= 0) {
        sleep_seconds(off_at);
        app.state->system_audio->store(false);
        sleep_seconds(on_at - off_at);
        app.state->system_audio->store(true);
        sleep_seconds(seconds - on_at);
    } else {
        sleep_seconds(seconds);
    }

    auto taken = take_recording(app);
    if (!taken) {
        std::fprintf(stderr, "record_region: %s\n", taken.error().message.c_str());
        return 1;
    }
    auto recorded = recorded_time(*taken, app.now());
    // The capture ending by itself is a failed recording, even though what
    // it recorded until then is finished below.
    std::optional<CaptureFailure> ended = capture_failure(*taken);
    auto finished = finish_capture(std::move(*taken->session));
    taken->session.reset();
    if (!finished) {
        std::fprintf(stderr, "record_region: %s\n", to_string(finished.error()).c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::rename(taken->path, out, ec);
    if (ec) {
        std::filesystem::copy_file(taken->path, out, std::filesystem::copy_options::overwrite_existing, ec);
        std::filesystem::remove(taken->path);
        if (ec) {
            std::fprintf(stderr, "record_region: could not move the video: %s\n", ec.message().c_str());
            return 1;
        }
    }
    if (ended) {
        std::fprintf(stderr, "record_region: the capture ended: %s\n", to_string(ended->error).c_str());
        return 1;
    }
    auto ms = [](MonoDuration d) {
        return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("recorded_ms=%lld paused_ms=%lld preview=%d\n", ms(recorded), ms(taken->paused_total),
                finished->preview.has_value() ? 1 : 0);
    return 0;
}
