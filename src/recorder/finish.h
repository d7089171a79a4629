#pragma once
// Finishing a recording: stop the capture and the encoder, thumbnail and
// card, fast start, save into Videos/Vantrel, then the upload run.
//
// All of it runs on the calling worker thread and blocks it: the threads of
// the recording are joined, the JPEGs encoded, the MP4 rewritten and copied.
// Locks of AppState are taken one at a time, never across a step.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/app.h"
#include "core/command_reply.h"
#include "util/error.h"

namespace vantrel {

// The page command, a step of the recording flow (it takes the flow's lock
// until the recording is taken): Saving, border closed, finalize_recording,
// then the upload run; answers with the link or the error text (with its
// causes). With nothing held it answers "not recording"; it then closes the
// overlay unless another finish owns the clip (Phase is not Idle).
CommandReply finish_recording(App& app);

// The first part of a finish; the caller holds the flow's lock. When a
// recording is held and Phase is Idle: Phase Saving, the border's close
// requested, the recording taken. None, and nothing changed, otherwise.
std::optional<Recording> take_for_finish(App& app);

// The rest of a finish, on the recording take_for_finish gave, without the
// flow's lock: finalize_recording's steps, then the upload run. A failure to
// save, and a recording that holds no picture (neither saved nor uploaded;
// its file is deleted), is told in a message box as well (the toolbar that
// would show it closes), and answered as by finish_recording.
CommandReply finish_taken(App& app, Recording recording);

// Takes the held recording and turns it into a saved clip. "not recording"
// when none is held; "nothing was recorded" (with why the capture ended as
// the cause, if it did) when the capture left no video frame. The thumbnail and card paths are named whether or not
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
