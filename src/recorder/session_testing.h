#pragma once
// A seam for tests of start_recording's failure paths: makes the next start
// of an audio thread fail as if the system refused to create the thread.

namespace vantrel::session_testing {

void fail_next_audio_thread_start();

}  // namespace vantrel::session_testing
