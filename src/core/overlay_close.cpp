#include "core/overlay_close.h"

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

}  // namespace vantrel
