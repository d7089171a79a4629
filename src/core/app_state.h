#pragma once
// The one application state, the saved preferences and the clip phase.
// Locks: one mutex per guarded value, held only to copy or replace it; see
// the two documented exceptions in save_prefs and start_recording.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records.h"

namespace vantrel {

struct Prefs {
    bool system_audio = true;
    bool mic = false;
    std::optional<std::string> mic_device;
    bool camera = false;
    std::optional<std::string> camera_name;
    bool operator==(const Prefs&) const = default;
};

struct PhaseIdle {};
struct PhaseSaving {};
struct PhaseUploading {
    double progress = 0.0;
};
struct PhaseFailed {
    std::string error;
    ClipFiles clip;
};
using Phase = std::variant<PhaseIdle, PhaseSaving, PhaseUploading, PhaseFailed>;

// One step of the recording flow at a time: starting a recording after the
// drag, restarting, finishing and cancelling it, and the native finish of a
// recording past its maximum length. A step holds `mutex` from its first
// look at the recording until the recording is stored, taken or discarded
// and the overlay is opened or closed; it runs on a worker thread and may
// wait meanwhile for window operations (carried out on the main thread) and
// for a recording's threads to end. So the main thread never takes it, and
// no message box is shown while it is held. Taken before any lock of
// AppState, never while one is held.
//
// A Cancel says it is coming before it waits for `mutex`: a restart that
// runs meanwhile starts no new recording (the Cancel would end it, and the
// user would see a recording begin after the Cancel). `cancels_waiting` is
// guarded by `asking`, which is held only to look at it or change it.
struct RecordingFlow {
    std::mutex mutex;
    std::mutex asking;
    int cancels_waiting = 0;
};

// A value behind its own mutex.
template <class T>
struct Locked {
    mutable std::mutex mutex;
    T value{};

    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

struct ReadiedStart;  // recorder/readied_start.h

struct AppState {
    std::shared_ptr<std::atomic<bool>> upload_cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> system_audio = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> mic = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Locked<std::optional<std::string>>> mic_device =
        std::make_shared<Locked<std::optional<std::string>>>();
    Locked<std::vector<MonitorEntry>> monitors;
    // Not copyable (Recording holds live threads): lock and use in place.
    struct {
        mutable std::mutex mutex;
        std::optional<Recording> value;
        // How many recordings were stored so far: names the one held.
        uint64_t stored = 0;
        // The program is ending: no recording is stored from now on.
        bool closing = false;
    } current_recording;
    // What the next recording needs that does not depend on its region,
    // readied while the selector is open; none otherwise.
    Locked<std::shared_ptr<ReadiedStart>> readied_start;
    Locked<Phase> phase;
    Locked<std::vector<std::string>> microphones;
    Locked<CameraSettings> camera_settings;
    Locked<std::vector<std::string>> cameras;
    RecordingFlow flow;

    explicit AppState(const Prefs& prefs);
    AppState() : AppState(Prefs{}) {}
};

}  // namespace vantrel

namespace vantrel {
struct App;
// Puts the phase in place of the old one (no file is touched). Any thread.
void set_phase(App& app, Phase phase);
}  // namespace vantrel
