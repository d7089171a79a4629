#pragma once
// What a recording needs that does not depend on its region, made while the
// user chooses the region: the capture's connection to the display and its
// thread. The next start_recording takes it over; when the choice ends
// without a recording it is let go of, so that nothing of it stays while the
// program waits in the tray. The sound streams are not readied here: opened
// while the selector is up, they hold the sound of that time, and the mix
// placed the clip's first sound up to a few hundred ms before its picture.

#include <memory>

#include "core/app.h"
#include "platform/capture.h"

namespace vantrel {

struct ReadiedStart {
    std::unique_ptr<ReadyCapture> capture;  // may be empty
};

// Begins readying the next recording's start, unless something is readied
// already; returns at once (the work runs on a thread of its own). Needs
// app.state; uses app.capture where present. Any thread.
void ready_recording_start(App& app);

// Takes what was readied, leaving nothing; null when nothing is. Any thread.
std::shared_ptr<ReadiedStart> take_readied_start(App& app);

// Lets go of what was readied: closes its connection and joins its
// thread. A worker thread, never the main thread.
void release_recording_start(App& app);

}  // namespace vantrel
