#pragma once
// Records shared across the program: the region of a selection (its
// monitor is platform/monitor.h, which the capture interface names too),
// the webcam bubble settings, the recording in progress with its live
// threads, and the finished clip.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/monitor.h"

namespace vantrel {

class CaptureControl;  // platform/capture.h

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;
using MonoDuration = MonoClock::duration;

// Relative to the monitor origin; inside the monitor, width and height even and >= 16.
struct Region {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct CameraSettings {
    std::optional<std::string> camera_name;
    uint32_t camera_size = 0;  // index into {180, 240, 320} (mod 3); never saved
    bool camera = false;
};

// The audio thread of a recording. Destruction runs stop_audio.
struct AudioHandle {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::thread> thread;

    AudioHandle() = default;
    AudioHandle(AudioHandle&&) noexcept = default;
    AudioHandle& operator=(AudioHandle&&) noexcept;
    ~AudioHandle();
};

// Sets the stop flag and joins the audio thread if it is still held.
void stop_audio(AudioHandle& handle);

// The live part of a recording. Destruction runs stop_recording_threads.
struct CaptureSession {
    std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<CaptureControl> capture;  // may be empty
    std::optional<AudioHandle> audio;

    CaptureSession();
    CaptureSession(CaptureSession&&) noexcept;
    CaptureSession& operator=(CaptureSession&&) noexcept;
    ~CaptureSession();
};

// Stops the audio thread, then the capture; every error is dropped.
void stop_recording_threads(CaptureSession& session);

struct Recording {
    std::filesystem::path path;
    std::optional<MonoInstant> pause_start;
    MonoInstant started{};
    MonoDuration paused_total{};
    std::optional<CaptureSession> session;
    MonitorEntry monitor_entry;
    Region region;
};

// (pause_start or now) - started - paused_total; each subtraction floors at zero.
MonoDuration recorded_time(const Recording& rec, MonoInstant now);

struct ClipFiles {
    std::filesystem::path video;
    std::filesystem::path thumbnail;
    std::filesystem::path card;
    double duration = 0.0;
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace vantrel
