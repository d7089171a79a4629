/*
 * Closes overlay windows by label through the shell; the finished-clip variant closes them only
 * while no recording is held.
 */
#include "core/overlay_close.h"

#include <mutex>

#include "platform/shell.h"

namespace vantrel {

namespace {

void close_if_open(App& app, const char* label) {
    if (auto w = app.shell->get_window(label)) w->request_close();
}

}  // namespace

void close_overlay_windows(App& app) {
    close_if_open(app, "toolbar");
    close_if_open(app, "border");
    close_if_open(app, "camera");
}

void close_camera_window(App& app) { close_if_open(app, "camera"); }

void close_overlay_of_finished_clip(App& app) {
    // Held through the close, so no flow step can store a recording between the check and the
    // close requests.
    std::lock_guard flow(app.state->flow.mutex);
    {
        std::lock_guard lock(app.state->current_recording.mutex);
        if (app.state->current_recording.value) return;
    }
    close_overlay_windows(app);
}

}  // namespace vantrel
