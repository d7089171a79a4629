#pragma once
// The maximum length of a recording (App::max_recording_ms), kept by the
// native side as well. The toolbar page finishes a recording when its time
// reaches the maximum, which stays the usual path; where the page cannot (its
// web process is gone or hangs), a recording still running kMaxLengthGrace
// past the maximum is finished here as Done would finish it, through the
// same step of the recording flow. A paused recording whose time had reached
// the maximum counts as well; one whose capture ended by itself does not
// (its time stands still and the toolbar offers Save).
//
// The watch is a chain of delayed tasks (App::tasks): no thread waits
// meanwhile, and a look finds out by itself whether its recording is still
// the one held.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/app.h"

namespace vantrel {

inline constexpr std::chrono::milliseconds kMaxLengthGrace{2000};

// Watches the recording stored as number `serial`
// (AppState::current_recording.stored). Nothing without app.tasks. Any thread.
void watch_max_length(App& app, uint64_t serial);

// How long after `now` the recording is to be finished natively: zero when
// that is due, none when it never will be.
std::optional<MonoDuration> max_length_due_in(const Recording& rec, MonoInstant now, MonoDuration max);

// One look at the recording `serial`: finishes it when it is due (and waits
// for the finish, upload included), looks again later when not yet, and ends
// the watch when another recording or none is held. On a worker thread.
void check_max_length(App& app, uint64_t serial);

}  // namespace vantrel
