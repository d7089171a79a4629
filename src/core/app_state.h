#pragma once
// The one application state, the saved preferences and the clip phase.
// Locks: one mutex per guarded value, held only to copy or replace it; see
// the two documented exceptions in save_prefs and start_recording.

#include <atomic>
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
    } current_recording;
    Locked<Phase> phase;
    Locked<std::vector<std::string>> microphones;
    Locked<CameraSettings> camera_settings;
    Locked<std::vector<std::string>> cameras;

    explicit AppState(const Prefs& prefs);
    AppState() : AppState(Prefs{}) {}
};

}  // namespace vantrel

namespace vantrel {
struct App;
// Puts the phase in place of the old one (no file is touched). Any thread.
void set_phase(App& app, Phase phase);
}  // namespace vantrel
