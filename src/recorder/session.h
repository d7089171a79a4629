#pragma once
// Starting and ending a recording. Worker threads (page-command tasks) and
// the main thread (the tray's quit) call these.

#include <optional>

#include "lib/app.h"
#include "lib/command_reply.h"
#include "util/error.h"

namespace vantrel {

// Starts capture, encoder and audio thread for the region and stores the
// Recording; a recording still held is stopped (threads joined) and replaced.
Status start_recording(App& app, const MonitorEntry& monitor, const Region& region);
// Takes the held Recording out of AppState; empty when none is held.
std::optional<Recording> take_recording(App& app);
// Stops the recording's threads and deletes its temporary file.
void discard_recording(App& app, Recording recording);
CommandReply restart_recording(App& app);
CommandReply cancel_recording(App& app);

}  // namespace vantrel
