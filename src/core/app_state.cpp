/*
 * Builds the application state from saved preferences, and replaces the clip phase under the
 * phase's own lock.
 */
#include "core/app_state.h"

namespace vantrel {

// The shared atomics and mic_device already exist from the member initialisers, so the preferences
// are stored into them in place.
AppState::AppState(const Prefs& prefs) {
    system_audio->store(prefs.system_audio);
    mic->store(prefs.mic);
    mic_device->value = prefs.mic_device;
    camera_settings.value.camera = prefs.camera;
    camera_settings.value.camera_name = prefs.camera_name;
    camera_settings.value.camera_size = 0;
}

}  // namespace vantrel

#include "core/app.h"

namespace vantrel {
void set_phase(App& app, Phase phase) { app.state->phase.set(std::move(phase)); }
}  // namespace vantrel
