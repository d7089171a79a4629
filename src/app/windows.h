#pragma once
// Overlay windows: the region selectors, border, toolbar and camera bubble.
// open_region_selector runs on the main thread; the page-command bodies run
// on worker threads; closers may be called from any thread (close requests
// are always queued to the main thread). No AppState lock is held while a
// window is built or moved. Placement formulas: app/placement.h.
//
// A trigger while selectors are still open keeps them and only moves the
// focus to the one under the cursor, so a label never names two windows
// (the old ones exist until their queued closes run).

#include <cstdint>

#include "core/app.h"
#include "core/command_reply.h"
#include "core/overlay_close.h"
#include "util/error.h"

namespace vantrel {

struct SelectionArgs {
    uint64_t monitor = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

// A recording is held, or the phase is not Idle (a clip is being saved or
// uploaded, or a failed upload waits for the user). The two looks are taken
// one after the other, never under both locks. The selector opens and an
// update installs only when not busy.
bool is_busy(App& app);

// Busy: focuses the toolbar.
// Otherwise one selector per monitor, focus to the one under the cursor;
// AppState::monitors is replaced only when every selector was built and
// shown. Errors: the first failing build or placement (selectors built so
// far stay open), or the monitor query.
Status open_region_selector(App& app);
// Checks and rounds the region, closes the selectors, starts the recording
// and opens the overlay, as one step of the recording flow. Answers
// "unknown monitor", "selection too small" (both leave the selectors open),
// "another recording is under way", start_recording's own message, or the
// shell's error text; after the last two, the recording is not held and a
// message box says why (this blocks the calling worker until it is closed).
CommandReply selection_done(App& app, const SelectionArgs& args);
// Steps after start_recording: border (ignores the cursor), toolbar, and the
// bubble when the camera is on (its failure is dropped). Stops at the first
// failing window operation; windows already open stay open.
Status open_recording_overlay(App& app, const MonitorEntry& monitor, const Region& region);
CommandReply selection_cancel(App& app);
CommandReply camera_resize(App& app);
CommandReply toggle_camera(App& app);
// Opens the bubble for the held recording; nothing when "camera" exists or
// no recording is held. Does not look at CameraSettings::camera.
Status open_camera_window(App& app);
// Body of the short-lived thread the camera menu starts: 300 ms, then open_camera_window.
void camera_window_thread(App& app);

// The overlay's own closers are in core/overlay_close.h: the modules call them too.
void close_selector_windows(App& app);

}  // namespace vantrel
