#pragma once
// What a recording needs that does not depend on its region, made while the
// user chooses the region: the capture's connection to the display and its
// thread, the sound server's connection and the streams the switches ask
// for. The next start_recording takes it over; when the choice ends without
// a recording it is let go of, so that nothing of it stays while the
// program waits in the tray.

#include <memory>

#include "audio/audio_mix.h"
#include "core/app.h"
#include "platform/capture.h"

namespace vantrel {

struct ReadiedStart {
    std::unique_ptr<ReadyCapture> capture;  // may be empty
    std::shared_ptr<AudioOpening> audio;    // may be empty
};

// Begins readying the next recording's start, unless something is readied
// already; returns at once (the work runs on threads of its own). Needs
// app.state; uses app.capture and app.audio where present. Any thread.
void ready_recording_start(App& app);

// Takes what was readied, leaving nothing; null when nothing is. Any thread.
std::shared_ptr<ReadiedStart> take_readied_start(App& app);

// Lets go of what was readied: closes its connections and joins its
// threads (a sound server that does not answer holds this up to its
// connection timeout). A worker thread, never the main thread.
void release_recording_start(App& app);

}  // namespace vantrel
