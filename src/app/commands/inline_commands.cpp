/*
 * Answers the page's status and toggle commands from AppState. status_reply builds a snapshot, and
 * to_json turns it into an object. The mic and system-audio toggles flip shared atomic flags and
 * then persist them with save_prefs. toggle_pause marks or ends a pause on the current recording
 * while holding its mutex. current_recording is read only when the phase is none of saving,
 * uploading or failed.
 */
#include <chrono>
#include <mutex>
#include <variant>

#include "app/commands/commands.h"
#include "core/prefs.h"
#include "recorder/recorder.h"

namespace vantrel {

nlohmann::ordered_json to_json(const StatusReply& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = r.state;
    j["elapsed_ms"] = r.elapsed_ms;
    j["max_ms"] = r.max_ms;
    j["progress"] = r.progress;
    // A missing error is written as JSON null, so the key is present either way.
    j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nullptr;
    j["system_audio"] = r.system_audio;
    j["mic"] = r.mic;
    j["camera"] = r.camera;
    return j;
}

StatusReply status_reply(App& app) {
    AppState& st = *app.state;
    StatusReply r;
    r.max_ms = app.max_recording_ms;
    r.system_audio = st.system_audio->load();
    r.mic = st.mic->load();
    r.camera = st.camera_settings.get().camera;

    // One lock at a time: camera_settings, phase, then current_recording.
    Phase phase = st.phase.get();
    // Saving, uploading and failed answer before current_recording is locked, and they set no
    // elapsed time here.
    if (std::holds_alternative<PhaseSaving>(phase)) {
        r.state = "saving";
        return r;
    }
    if (auto* up = std::get_if<PhaseUploading>(&phase)) {
        r.state = "uploading";
        r.progress = up->progress;
        return r;
    }
    if (auto* failed = std::get_if<PhaseFailed>(&phase)) {
        r.state = "failed";
        r.error = failed->error;
        return r;
    }

    std::lock_guard lock(st.current_recording.mutex);
    const auto& rec = st.current_recording.value;
    if (!rec) {
        r.state = "idle";
        return r;
    }
    // A recording whose capture has ended reports "stopped" with the failure text rather than
    // paused or recording.
    if (auto failure = capture_failure(*rec)) {
        r.state = "stopped";
        r.error = to_string(failure->error);
    } else {
        r.state = rec->pause_start ? "paused" : "recording";
    }
    auto elapsed = recording_length(*rec, app.now());
    r.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return r;
}

namespace {
// std::atomic<bool> has no fetch_xor; a compare-exchange loop is the same
// single read-modify-write, so two quick toggles never lose a change.
bool flip(std::atomic<bool>& flag) {
    bool old = flag.load();
    // On failure compare_exchange_weak reloads old with the current value, and it may also fail
    // spuriously, so each retry flips the latest value.
    while (!flag.compare_exchange_weak(old, !old)) {
    }
    return old;
}
}  // namespace

bool toggle_mic(App& app) {
    bool old = flip(*app.state->mic);
    save_prefs(app);
    // old is the value before the flip, so this returns the new state.
    return !old;
}

bool toggle_system_audio(App& app) {
    bool old = flip(*app.state->system_audio);
    save_prefs(app);
    return !old;
}

void toggle_pause(App& app) {
    AppState& st = *app.state;
    std::lock_guard lock(st.current_recording.mutex);
    auto& rec = st.current_recording.value;
    // A recording whose capture has ended has nothing left to pause.
    if (!rec || capture_failure(*rec)) return;
    MonoInstant now = app.now();
    if (!rec->pause_start) {
        // Starting a pause keeps the instant for the resume and tells the capture session, if any,
        // to pause.
        rec->pause_start = now;
        if (rec->session) rec->session->pause_flag->store(true);
        return;
    }
    MonoInstant began = *rec->pause_start;
    rec->pause_start.reset();
    // A clock that reads earlier than the stored instant adds nothing.
    if (now > began) rec->paused_total += now - began;
    if (rec->session) rec->session->pause_flag->store(false);
}

}  // namespace vantrel
