#pragma once
// Start-up: run builds the application and runs the event loop; setup_app,
// on_run_event and on_second_instance are its hooks. All of them run on the
// main thread.

#include <string>
#include <vector>

#include "core/app.h"
#include "platform/runtime.h"
#include "util/error.h"

namespace vantrel {

// The whole program: configures the shell (single instance, autostart,
// updates, global shortcut, the page-command router and the setup hook),
// builds the application context on a thread with an 8 MiB stack (exit
// code 101 when that fails), builds the application ("error while building
// Vantrel" when that fails; a second launch ends there with exit code 0),
// runs the event loop and ends the process with the loop's exit code.
[[noreturn]] void run();

// Once, when the loop is ready: prefs, AppState, the popup-menu handler, the
// tray icon "main" with its menu and handlers, the shortcut, the region
// selector unless started by autostart, the update loop. Fails with
// "missing app icon" or when the tray menu or icon cannot be made.
Status setup_app(App& app);

// Exit requests without an exit code (the last window closed) are prevented.
void on_run_event(App& app, RunEvent& event);

// A second launch: opens the region selector; its arguments and working
// directory are ignored.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vantrel
