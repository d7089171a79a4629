#include "app/updates.h"

#include "app/windows.h"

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
#include "util/shown_text.h"

namespace vantrel {

namespace {

std::string running_version(App& app) {
    return app.context != nullptr ? app.context->config.version : std::string();
}

std::string ready_message(const Update& update) {
    return "Vantrel " + update.version + " is ready. It will install when you're not recording.";
}

bool real_sleep(std::chrono::seconds delay) {
    std::this_thread::sleep_for(delay);
    return true;
}

}  // namespace

bool is_idle(App& app) { return app.state != nullptr && !is_busy(app); }

void check_for_updates(App& app, bool user_asked) { check_for_updates(app, user_asked, real_sleep); }

void check_for_updates(App& app, bool user_asked, const UpdateSleep& sleep) {
    auto report_failure = [&](const Error& err) {
        if (user_asked) {
            show_message(app, "Couldn't check for updates: " + shown_text(to_string(err), kMaxShownErrorBytes));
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
            show_message(app, ready_message(update));
        }
        return;
    }
    auto ready = (*checker)->download(update);
    if (!ready) {
        report_failure(ready.error());
        return;
    }
    // A recording may have started while the installer downloaded, and the
    // installer ends this process: it waits for the next idle moment, which
    // is looked for once more right before it starts.
    if (!is_idle(app)) {
        if (user_asked) {
            show_message(app, ready_message(update));
        }
        while (!is_idle(app)) {
            if (!sleep(kUpdateIdleRecheck)) {
                return;
            }
        }
    }
    auto installed = (*ready)->install();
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
            check_for_updates(app, false, sleep);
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
    app.tasks->spawn([handle] { update_loop(*handle, real_sleep); });
}

void spawn_manual_update_check(App& app) {
    if (app.tasks == nullptr) {
        return;
    }
    App* handle = &app;
    app.tasks->spawn([handle] { check_for_updates(*handle, true); });
}

}  // namespace vantrel
