#pragma once
// The upload run of a finished clip, retry and keep-the-file. Worker threads.

#include "lib/app.h"
#include "lib/command_reply.h"
#include "util/error.h"

namespace vantrel {

// Uploads the clip; on success the link (a URL) is returned.
Result<std::string> upload_recording(App& app, ClipFiles clip);
CommandReply retry_upload(App& app);
CommandReply keep_local(App& app);

}  // namespace vantrel
