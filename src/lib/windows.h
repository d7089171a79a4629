#pragma once
// Overlay windows: the region selectors, border, toolbar and camera bubble.
// open_region_selector runs on the main thread; the page-command bodies run
// on worker threads; closers may be called from any thread (close requests
// are always queued to the main thread).

#include <cstdint>

#include "lib/app.h"
#include "lib/command_reply.h"
#include "util/error.h"

namespace vantrel {

struct SelectionArgs {
    uint64_t monitor = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

Status open_region_selector(App& app);
CommandReply selection_done(App& app, const SelectionArgs& args);
CommandReply selection_cancel(App& app);
CommandReply camera_resize(App& app);
CommandReply toggle_camera(App& app);
Status open_camera_window(App& app);
// Body of the short-lived thread the camera menu starts: 300 ms, then open_camera_window.
void camera_window_thread(App& app);

void close_selector_windows(App& app);
void close_overlay_windows(App& app);
void close_camera_window(App& app);

}  // namespace vantrel
