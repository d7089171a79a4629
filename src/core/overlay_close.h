#pragma once
// Closing the recording overlay (toolbar, border, camera bubble), for the
// modules that end a recording as well as the application top. Any thread:
// the close requests are queued to the main thread. app.shell must be set.

#include "core/app.h"

namespace vantrel {

void close_overlay_windows(App& app);
void close_camera_window(App& app);

}  // namespace vantrel
