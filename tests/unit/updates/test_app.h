/*
 * Builds an App for the update-check tests from the real application context and state, plus two
 * test doubles: a Shell that makes no windows and only counts exit and restart requests, and a
 * FakeDialogs whose messages the tests read back. Tests point app.updater at a service themselves,
 * and hold_recording and set_phase change the state that the checks read.
 */
#pragma once
// An App for the update-check tests: the application context (version
// 0.3.0), the state, a message-recording Dialogs and a Shell that only
// counts restart requests.

#include <atomic>
#include <memory>

#include "config/context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "fakes/fake_dialogs.h"
#include "platform/shell.h"

namespace vantrel::testing {

class RestartCountingShell : public Shell {
public:
    Result<std::shared_ptr<Window>> build_window(const WindowOptions&) override { return fail("no windows"); }
    std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<Window>> windows() override { return {}; }
    Result<std::vector<MonitorInfo>> monitors() override { return std::vector<MonitorInfo>{}; }
    Result<Point> cursor_position() override { return Point{}; }
    Status create_tray_icon(const TrayIconOptions&, std::function<void(TrayClick)>) override { return {}; }
    Status set_tray_menu(const std::string&, const Menu&) override { return {}; }
    Status popup_menu(const std::string&, const Menu&) override { return {}; }
    void add_menu_handler(std::function<void(const std::string&)>) override {}
    // The callback is dropped without being run, so nothing posted to the main thread runs in
    // these tests.
    void post_to_main(std::function<void()>) override {}
    void request_exit(int) override { ++exits; }
    void request_restart() override { ++restarts; }

    std::atomic<int> exits{0};
    std::atomic<int> restarts{0};
};

struct TestApp {
    std::unique_ptr<AppContext> context;
    RestartCountingShell shell;
    fakes::FakeDialogs dialogs;
    App app;

    TestApp() {
        auto built = build_app_context(AssetTableDescriptor{});
        // If building fails, context stays null and so does app.context;
        // TheBuiltInSettingsMakeAChecker asserts that it is set.
        if (built) {
            context = std::move(*built);
        }
        app.context = context.get();
        app.shell = &shell;
        app.dialogs = &dialogs;
        app.state = std::make_unique<AppState>();
    }

    void hold_recording() {
        // The lock is taken because the install child calls this from its own thread while the
        // check may be reading the recording.
        std::lock_guard lock(app.state->current_recording.mutex);
        app.state->current_recording.value.emplace();
    }
    void set_phase(Phase phase) { app.state->phase.set(std::move(phase)); }
};

}  // namespace vantrel::testing
