/*
 * Closes overlay windows through app.shell: fixed windows by their label, selector windows by any
 * label starting with "selector-". Each close is a request, and a label with no open window is
 * skipped.
 */
#include "lib/windows.h"

#include <string_view>

#include "platform/shell.h"

namespace vantrel {

namespace {
void close_if_open(App& app, const char* label) {
    if (auto w = app.shell->get_window(label)) w->request_close();
}
}  // namespace

void close_selector_windows(App& app) {
    // Every window is checked against the prefix, so all selector windows close, however many
    // there are.
    for (auto& w : app.shell->windows()) {
        if (std::string_view(w->label()).starts_with("selector-")) w->request_close();
    }
}

void close_overlay_windows(App& app) {
    close_if_open(app, "toolbar");
    close_if_open(app, "border");
    close_if_open(app, "camera");
}

void close_camera_window(App& app) { close_if_open(app, "camera"); }

// Placeholders until the overlay windows land.
Status open_region_selector(App&) { return fail("the region selector is not built yet"); }
CommandReply selection_done(App&, const SelectionArgs&) { return reply_error("not built yet"); }
// Closes the selectors and answers the page with a JSON null.
CommandReply selection_cancel(App& app) {
    close_selector_windows(app);
    return nullptr;
}
CommandReply camera_resize(App&) { return reply_error("not built yet"); }
CommandReply toggle_camera(App&) { return reply_error("not built yet"); }
Status open_camera_window(App&) { return fail("not built yet"); }
void camera_window_thread(App&) {}

}  // namespace vantrel
