#pragma once
// Starting and ending a recording. start_recording, restart_recording and
// cancel_recording run on worker threads (page-command tasks) and block
// while the recording threads start or stop; take_recording is also called
// on the main thread (the tray's quit). restart_recording and
// cancel_recording are steps of the recording flow (AppState::flow): they
// take its lock themselves.

#include "core/app.h"
#include "core/command_reply.h"
#include "util/error.h"

namespace vantrel {

// Starts the capture (which builds the Recorder and the encoder on the
// capture thread) while the sound sources open beside it (the first frame
// waits for them, so that its sound is captured), then the audio thread
// "vantrel-audio", which takes the sources over, and stores the new
// Recording. A recording still held is stopped (its threads joined while
// current_recording is locked) and replaced; its files stay on disk. A
// capture that cannot start fails with "screen capture failed: {}" and
// leaves no file behind. Needs app.folders, app.capture, app.encoder and
// app.audio. What was readied ahead (recorder/readied_start.h) is taken
// over: the capture's thread and connection, the sound sources already
// open. With app.tasks, the stored recording's maximum length is
// watched (recorder/max_length.h). Once the program is ending
// (end_recordings), the new recording is discarded instead of stored.
Status start_recording(App& app, const MonitorEntry& monitor, const Region& region);

// Takes the held Recording out of AppState, or fails with "not recording".
Result<Recording> take_recording(App& app);

// Finishes the taken recording's capture (if it still has one), dropping
// the outcome, and deletes its video, thumbnail and card files.
void discard_recording(App& app, Recording recording);

// Page commands: restart answers null or the failing step's message;
// cancel always answers null. A restart while another step of the flow runs
// (the second click of a double click, above all) does nothing and answers
// null; a cancel waits for that step and then ends whatever it left held.
// A restart that runs while a cancel waits starts no new recording (it
// answers null; the cancel closes the windows).
CommandReply restart_recording(App& app);
CommandReply cancel_recording(App& app);

// The tray's quit, on the main thread: from now on no recording is stored
// (a start still under way discards its own), and the held one is
// discarded. Never waits for the flow, whose steps may be waiting for the
// main thread.
void end_recordings(App& app);
// Whether end_recordings has run. Any thread.
bool recordings_ended(App& app);

}  // namespace vantrel
