#pragma once
// Finishing a recording: stop the capture and the encoder, thumbnail and
// card, fast start, save into Videos/Vantrel, then the upload run.
//
// All of it runs on the calling worker thread and blocks it: the threads of
// the recording are joined, the JPEGs encoded, the MP4 rewritten and copied.
// Locks of AppState are taken one at a time, never across a step.

#include <chrono>
#include <filesystem>

#include "core/app.h"
#include "core/command_reply.h"
#include "util/error.h"

namespace vantrel {

// The page command: Saving, border closed, finalize_recording, then the
// upload run; answers with the link or the error text (with its causes).
CommandReply finish_recording(App& app);

// Takes the held recording and turns it into a saved clip. "not recording"
// when none is held. The thumbnail and card paths are named whether or not
// their files were written.
Result<ClipFiles> finalize_recording(App& app);

// Moves (or, across file systems, copies) the file to
// Videos/Vantrel/"Vantrel %Y-%m-%d at %H.%M.%S.mp4" in local time, or to
// "... (2).mp4", "... (3).mp4" when that name is taken; never replaces or
// removes a file that is there. The saved path.
Result<std::filesystem::path> save_to_videos(App& app, const std::filesystem::path& source);
// The same, named after `when` in place of the current time.
Result<std::filesystem::path> save_to_videos_at(App& app, const std::filesystem::path& source,
                                                std::chrono::system_clock::time_point when);

// The names derived from the temporary recording's name: its extension
// replaced by "jpg", "card.jpg" and "fast.mp4".
std::filesystem::path thumbnail_path_for(const std::filesystem::path& recording);
std::filesystem::path card_path_for(const std::filesystem::path& recording);
std::filesystem::path fast_start_path_for(const std::filesystem::path& recording);

}  // namespace vantrel
