#pragma once
// The upload run of a finished clip, retry and keep-the-file. They run on
// worker threads and block them for the whole run (network, retry waits).
// upload_recording owns the clip it is given: on failure it moves into
// Phase Failed for retry_upload and keep_local; otherwise it is dropped
// (the saved video stays where it is).

#include "core/app.h"
#include "core/command_reply.h"
#include "upload/server_client.h"
#include "util/error.h"

namespace vantrel {

// Uploads the clip; on success the link. The error's message is the text
// the page shows ("cancelled" for a run ended by a cancel).
Result<std::string> upload_recording(App& app, ClipFiles clip);
Result<std::string> upload_recording(App& app, ClipFiles clip, const UploadTiming& timing);
// Uploads the clip of a Failed phase again; "nothing to retry" otherwise.
CommandReply retry_upload(App& app);
// Gives up a failed upload: the video on the clipboard and shown in the file
// manager, the images deleted. Always null.
CommandReply keep_local(App& app);

}  // namespace vantrel
