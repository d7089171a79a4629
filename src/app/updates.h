#pragma once
// Update checks: the periodic loop and the user-asked check.
//
// Checks run on worker threads of the task pool and block their thread on
// the network and, for a user-asked check, on the message box until the
// user closes it. Checks do not exclude each other. A check that installs
// an update ends the process (exit code 0) from its worker thread.

#include <chrono>
#include <functional>

#include "core/app.h"

namespace vantrel {

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{21'600};
// How often a downloaded installer that waits for the program to be idle
// looks again.
inline constexpr std::chrono::seconds kUpdateIdleRecheck{1};

// Waits the given time. Returns false to end the loop; the program's own
// sleep always returns true (tests stop the loop with false).
using UpdateSleep = std::function<bool(std::chrono::seconds)>;

// The opposite of is_busy (app/windows.h): no recording is held and the
// phase is Idle. False before setup has created the state.
bool is_idle(App& app);

// One check. user_asked: every outcome is shown in a message box; otherwise
// nothing is shown. An update found while idle is downloaded; its installer
// starts only when the program is idle right before, else it waits (looking
// again every kUpdateIdleRecheck through sleep; sleep returning false drops
// it) and a user-asked check says it will install later.
void check_for_updates(App& app, bool user_asked);
void check_for_updates(App& app, bool user_asked, const UpdateSleep& sleep);

// Waits kFirstUpdateCheckDelay, then checks (when idle) and waits
// kUpdateCheckPeriod after every check or skipped check. Returns only when
// sleep returns false.
void update_loop(App& app, const UpdateSleep& sleep);

// Starts update_loop with the real sleep as a task; does not wait. The task
// keeps one worker thread for the life of the process.
void spawn_update_loop(App& app);

// Starts check_for_updates(app, true) as a task; does not wait.
void spawn_manual_update_check(App& app);

}  // namespace vantrel
