#pragma once
// Closing the recording overlay (toolbar, border, camera bubble), for the
// modules that end a recording as well as the application top. Any thread:
// the close requests are queued to the main thread. app.shell must be set.

#include "core/app.h"

namespace vantrel {

void close_overlay_windows(App& app);
void close_camera_window(App& app);

// Closes the overlay of a clip that is done with (shared, or not saved),
// unless a recording is held by now: a Cancel while the clip was being
// saved lets the user start the next recording before this one is done, and
// its windows carry the same labels. Takes the flow's lock (see
// AppState::flow): never on the main thread, nor with that lock held.
void close_overlay_of_finished_clip(App& app);

}  // namespace vantrel
