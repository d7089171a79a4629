#include "app/updates.h"

#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "config/context.h"
#include "core/messages.h"
#include "core/tasks.h"
#include "platform/shell.h"
#include "platform/updater.h"
#include "util/error.h"

namespace vantrel {

namespace {

std::string running_version(App& app) {
    return app.context != nullptr ? app.context->config.version : std::string();
}

}  // namespace

bool is_idle(App& app) {
    AppState* state = app.state.get();
    if (state == nullptr) {
        return false;
    }
    bool recording_held = false;
    {
        std::lock_guard lock(state->current_recording.mutex);
        recording_held = state->current_recording.value.has_value();
    }
    bool phase_idle = false;
    {
        std::lock_guard lock(state->phase.mutex);
        phase_idle = std::holds_alternative<PhaseIdle>(state->phase.value);
    }
    return !recording_held && phase_idle;
}

void check_for_updates(App& app, bool user_asked) {
    auto report_failure = [&](const Error& err) {
        if (user_asked) {
            show_message(app, "Couldn't check for updates: " + to_string(err));
        }
    };

    if (app.updater == nullptr) {
        report_failure(Error("the update service is not running"));
        return;
    }
    auto checker = app.updater->build_checker();
    if (!checker) {
        report_failure(checker.error());
        return;
    }
    auto found = (*checker)->check();
    if (!found) {
        report_failure(found.error());
        return;
    }
    if (!found->has_value()) {
        if (user_asked) {
            show_message(app, "You have the latest version (" + running_version(app) + ").");
        }
        return;
    }
    const Update& update = **found;
    // An update found while busy is not remembered: the next idle check of
    // the loop finds it again.
    if (!is_idle(app)) {
        if (user_asked) {
            show_message(app, "Vantrel " + update.version +
                                  " is ready. It will install when you're not recording.");
        }
        return;
    }
    auto installed = (*checker)->download_and_install(update);
    if (!installed) {
        report_failure(installed.error());
        return;
    }
    // A successful install normally ends the process; one that returns
    // leaves the new version to a fresh start.
    if (app.shell != nullptr) {
        app.shell->request_restart();
    }
}

void update_loop(App& app, const UpdateSleep& sleep) {
    if (!sleep(kFirstUpdateCheckDelay)) {
        return;
    }
    for (;;) {
        if (is_idle(app)) {
            check_for_updates(app, false);
        }
        if (!sleep(kUpdateCheckPeriod)) {
            return;
        }
    }
}

void spawn_update_loop(App& app) {
    if (app.tasks == nullptr) {
        return;
    }
    App* handle = &app;
    app.tasks->spawn([handle] {
        update_loop(*handle, [](std::chrono::seconds delay) {
            std::this_thread::sleep_for(delay);
            return true;
        });
    });
}

void spawn_manual_update_check(App& app) {
    if (app.tasks == nullptr) {
        return;
    }
    App* handle = &app;
    app.tasks->spawn([handle] { check_for_updates(*handle, true); });
}

}  // namespace vantrel
