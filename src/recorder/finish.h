#pragma once
// Finishing a recording: close the MP4, thumbnail and card, fast start, save
// into the Videos folder, then the upload run. Worker thread.

#include "lib/app.h"
#include "lib/command_reply.h"

namespace vantrel {

CommandReply finish_recording(App& app);

}  // namespace vantrel
