// The update checks against a scripted update service: what the user is
// told, when an update is installed, and the loop's timing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/updates.h"
#include "core/tasks.h"
#include "fakes/fake_updater.h"
#include "unit/updates/test_app.h"

namespace vantrel {
namespace {

using testing::TestApp;
using namespace std::chrono_literals;

Update update_040() { return Update{"0.4.0", "https://updates.example/v.bin", "sig"}; }

// Table test: is_idle must be true only when no recording is held and the phase is PhaseIdle.
// Either condition alone makes it false, as the last case combines both.
TEST(IsIdle, OnlyWithoutRecordingAndInIdlePhase) {
    struct Case {
        const char* name;
        bool recording;
        Phase phase;
        bool idle;
    };
    const Case cases[] = {
        {"idle", false, PhaseIdle{}, true},
        {"recording held", true, PhaseIdle{}, false},
        {"saving", false, PhaseSaving{}, false},
        {"uploading", false, PhaseUploading{0.5}, false},
        {"failed upload waiting", false, PhaseFailed{"offline", ClipFiles{}}, false},
        {"recording and saving", true, PhaseSaving{}, false},
    };
    for (const Case& c : cases) {
        // A fresh TestApp for each case, so a held recording or a phase from one case never leaks
        // into the next.
        TestApp t;
        if (c.recording) {
            t.hold_recording();
        }
        t.set_phase(c.phase);
        EXPECT_EQ(is_idle(t.app), c.idle) << c.name;
    }
}

// Without the shared state there is nothing to inspect, and the expected answer is "not idle".
TEST(IsIdle, FalseBeforeTheStateExists) {
    TestApp t;
    t.app.state.reset();
    EXPECT_FALSE(is_idle(t.app));
}

TEST(CheckForUpdates, VersionComesFromTheContext) {
    TestApp t;
    ASSERT_NE(t.context, nullptr);
    EXPECT_EQ(t.context->config.version, "0.3.0");
}

// Every outcome of one check, asked by the user and periodic.
TEST(CheckForUpdates, OutcomesAndMessages) {
    // build_error makes the service fail before checking; check and install are the scripted
    // results; busy holds a recording. asked_messages is what the user sees on a user-asked check,
    // and installs and restarts are the expected counts.
    struct Case {
        const char* name;
        std::optional<Error> build_error;
        Result<std::optional<Update>> check;
        Status install;
        bool busy;
        std::vector<std::string> asked_messages;
        int installs;
        int restarts;
    };
    const Case cases[] = {
        {"no newer version", std::nullopt, std::optional<Update>(), {}, false,
         {"You have the latest version (0.3.0)."}, 0, 0},
        {"newer while busy", std::nullopt, std::optional<Update>(update_040()), {}, true,
         {"Vantrel 0.4.0 is ready. It will install when you're not recording."}, 0, 0},
        {"checker cannot be built", Error("bad settings", Error("no endpoint")), std::optional<Update>(), {},
         false, {"Couldn't check for updates: bad settings: no endpoint"}, 0, 0},
        {"check fails", std::nullopt,
         std::unexpected(Error("no update endpoint gave a release", Error("Couldn't connect to server"))), {},
         false, {"Couldn't check for updates: no update endpoint gave a release: Couldn't connect to server"},
         0, 0},
        {"download fails", std::nullopt, std::optional<Update>(update_040()),
         std::unexpected(Error("Download request failed with status: 404 Not Found")), false,
         {"Couldn't check for updates: Download request failed with status: 404 Not Found"}, 1, 0},
        {"install returns", std::nullopt, std::optional<Update>(update_040()), {}, false, {}, 1, 1},
    };
    for (bool user_asked : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (user_asked ? " (asked)" : " (periodic)"));
            TestApp t;
            fakes::FakeUpdateService service;
            // The app holds only a pointer to the stack service, so the service must outlive the
            // check.
            t.app.updater = &service;
            if (c.build_error) {
                service.set_build_error(*c.build_error);
            }
            service.set_check_result(c.check);
            service.set_install_result(c.install);
            if (c.busy) {
                t.hold_recording();
            }

            check_for_updates(t.app, user_asked);

            // In "download fails" the install itself returned the 404 error, so one install was
            // attempted, no restart happened, and the asked run reports the error text.
            EXPECT_EQ(t.dialogs.messages(), user_asked ? c.asked_messages : std::vector<std::string>{});
            // All outcomes, failures included, go to the message list; none may go to the error
            // list.
            EXPECT_TRUE(t.dialogs.errors().empty()) << "the update checks' boxes are informations";
            EXPECT_EQ(static_cast<int>(service.installs().size()), c.installs);
            EXPECT_EQ(t.shell.restarts.load(), c.restarts);
            EXPECT_EQ(t.shell.exits.load(), 0);
        }
    }
}

TEST(CheckForUpdates, BusyPhasesBlockTheInstall) {
    // Each non-idle phase blocks the install outright, and on a periodic check it also shows no
    // "ready" message.
    for (Phase phase : {Phase{PhaseSaving{}}, Phase{PhaseUploading{0.1}}, Phase{PhaseFailed{"x", {}}}}) {
        TestApp t;
        fakes::FakeUpdateService service;
        t.app.updater = &service;
        service.set_check_result(std::optional<Update>(update_040()));
        t.set_phase(phase);
        check_for_updates(t.app, false);
        EXPECT_TRUE(service.installs().empty());
        EXPECT_TRUE(t.dialogs.messages().empty());
    }
}

TEST(CheckForUpdates, IdleAtTheCheckInstallsTheFoundVersion) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    service.set_check_result(std::optional<Update>(update_040()));
    check_for_updates(t.app, false);
    ASSERT_EQ(service.installs().size(), 1u);
    EXPECT_EQ(service.installs()[0].version, "0.4.0");
    EXPECT_EQ(service.installs()[0].download_url, "https://updates.example/v.bin");
}

// The program may become busy while the installer downloads: the
// installer then waits, and starts only once the program is idle right
// before it.
TEST(CheckForUpdates, BusyAfterTheDownloadWaitsForTheNextIdleMoment) {
    // becomes_busy runs from the download hook, so the app is idle when the check starts but busy
    // once the download has finished.
    struct Case {
        const char* name;
        std::function<void(TestApp&)> becomes_busy;
    };
    const Case cases[] = {
        {"recording", [](TestApp& t) { t.hold_recording(); }},
        {"saving", [](TestApp& t) { t.set_phase(PhaseSaving{}); }},
        {"uploading", [](TestApp& t) { t.set_phase(PhaseUploading{0.2}); }},
        {"failed upload", [](TestApp& t) { t.set_phase(PhaseFailed{"offline", {}}); }},
    };
    for (bool user_asked : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (user_asked ? " (asked)" : " (periodic)"));
            TestApp t;
            fakes::FakeUpdateService service;
            t.app.updater = &service;
            service.set_check_result(std::optional<Update>(update_040()));
            service.set_on_download([&] { c.becomes_busy(t); });
            // waits records each idle-recheck delay the installer asks for. installs_while_busy
            // sums the installs seen at every wait and must stay 0.
            std::vector<std::chrono::seconds> waits;
            size_t installs_while_busy = 0;
            // Replaces the sleep. On the third wait it clears the recording and the phase, so the
            // recheck after it finds the app idle and installs. Returning true keeps the installer
            // waiting rather than giving up.
            check_for_updates(t.app, user_asked, [&](std::chrono::seconds d) {
                waits.push_back(d);
                installs_while_busy += service.installs().size();
                if (waits.size() == 3) {
                    {
                        // The recording is cleared under its own mutex, as the checks read it from
                        // another path.
                        std::lock_guard lock(t.app.state->current_recording.mutex);
                        t.app.state->current_recording.value.reset();
                    }
                    t.set_phase(PhaseIdle{});
                }
                return true;
            });
            // Exactly three waits, each of kUpdateIdleRecheck: the first two find the app still
            // busy, and the third's callback makes it idle before returning.
            EXPECT_EQ(waits, std::vector<std::chrono::seconds>(3, kUpdateIdleRecheck));
            EXPECT_EQ(installs_while_busy, 0u);
            // Waiting does not fetch the release again: one download, then one install once idle.
            EXPECT_EQ(service.downloads().size(), 1u);
            EXPECT_EQ(service.installs().size(), 1u);
            EXPECT_EQ(t.dialogs.messages(),
                      user_asked ? std::vector<std::string>{"Vantrel 0.4.0 is ready. It will install when you're "
                                                            "not recording."}
                                 : std::vector<std::string>{});
        }
    }
}

TEST(CheckForUpdates, AWaitingInstallerEndsWithTheLoop) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    service.set_check_result(std::optional<Update>(update_040()));
    service.set_on_download([&] { t.hold_recording(); });
    // A sleep that returns false ends the wait. The download has happened, but nothing is
    // installed.
    check_for_updates(t.app, false, [](std::chrono::seconds) { return false; });
    EXPECT_EQ(service.downloads().size(), 1u);
    EXPECT_TRUE(service.installs().empty());
}

TEST(CheckForUpdates, AFailedDownloadInstallsNothing) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    service.set_check_result(std::optional<Update>(update_040()));
    // Here the failure comes from the download step rather than the install, and the asked check
    // reports it with the same "Couldn't check" prefix.
    service.set_download_result(std::unexpected(Error("could not download the update", Error("Timeout was reached"))));
    check_for_updates(t.app, true);
    EXPECT_EQ(t.dialogs.messages(),
              std::vector<std::string>{"Couldn't check for updates: could not download the update: Timeout was reached"});
    EXPECT_TRUE(service.installs().empty());
}

// No updater is set. The asked check reports a failure; the periodic one adds nothing, so the
// count stays at 1.
TEST(CheckForUpdates, NoServiceIsAFailure) {
    TestApp t;
    check_for_updates(t.app, true);
    ASSERT_EQ(t.dialogs.messages().size(), 1u);
    EXPECT_TRUE(t.dialogs.messages()[0].starts_with("Couldn't check for updates: ")) << t.dialogs.messages()[0];
    check_for_updates(t.app, false);
    EXPECT_EQ(t.dialogs.messages().size(), 1u);
}

// A clock that only the loop's sleep moves on; the checks take 5 s each.
struct LoopClock {
    // Simulated time, moved only by successful sleeps and by the check hooks.
    std::chrono::seconds now{0};
    std::vector<std::chrono::seconds> sleeps;
    std::vector<std::chrono::seconds> checks_at;
    // The number of sleeps that succeed. The next one is still recorded but returns false without
    // moving now, which ends the loop.
    size_t stop_after_sleeps = 0;
    std::function<void(size_t)> after_sleep;  // told the number of sleeps so far

    // The returned callback captures this, so the clock must outlive update_loop.
    UpdateSleep sleep() {
        return [this](std::chrono::seconds d) {
            sleeps.push_back(d);
            if (sleeps.size() > stop_after_sleeps) {
                return false;
            }
            now += d;
            if (after_sleep) {
                after_sleep(sleeps.size());
            }
            return true;
        };
    }
};

// Traced: sleep 20 → check at 20, now 25; sleep 21600 → check at 21625, now 21630; then 43230,
// then 64835. The fifth sleep stops the loop. The 5 s added by each check shows the period counts
// from the end of a check.
TEST(UpdateLoop, FirstCheckAfter20SecondsThenEverySixHoursFromTheEndOfACheck) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    LoopClock clock;
    clock.stop_after_sleeps = 4;
    // Stands in for a check that takes 5 s.
    service.set_on_check([&] {
        clock.checks_at.push_back(clock.now);
        clock.now += 5s;
    });

    update_loop(t.app, clock.sleep());

    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::seconds>{20s, 21600s, 21600s, 21600s, 21600s}));
    EXPECT_EQ(clock.checks_at, (std::vector<std::chrono::seconds>{20s, 21625s, 43230s, 64835s}));
    EXPECT_TRUE(t.dialogs.messages().empty());
}

// Traced: sleep 20 while recording, so the turn is skipped with no check. Sleep 21600 → 21620;
// after_sleep(2) ends the recording, then check and install. Sleep → 43220, check and install. The
// fourth sleep stops the loop.
TEST(UpdateLoop, SkipsWhileBusyAndChecksAgainOnlyAfterThePeriod) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    service.set_check_result(std::optional<Update>(update_040()));
    LoopClock clock;
    clock.stop_after_sleeps = 3;
    t.hold_recording();  // recording at the 20-second mark
    clock.after_sleep = [&](size_t n) {
        if (n == 2) {  // the recording has ended by the second turn
            std::lock_guard lock(t.app.state->current_recording.mutex);
            t.app.state->current_recording.value.reset();
        }
    };
    service.set_on_check([&] { clock.checks_at.push_back(clock.now); });

    update_loop(t.app, clock.sleep());

    EXPECT_EQ(clock.checks_at, (std::vector<std::chrono::seconds>{21620s, 43220s}));
    // Two builds for three turns: a skipped turn does not even build the checker.
    EXPECT_EQ(service.builds(), 2);
    EXPECT_EQ(service.installs().size(), 2u);  // the fake install returns, so each idle check installs
    EXPECT_TRUE(t.dialogs.messages().empty());
}

// Every check fails. Three sleeps give three checks, and the periodic loop reports none of them.
TEST(UpdateLoop, SilentInEveryFailure) {
    TestApp t;
    fakes::FakeUpdateService service;
    t.app.updater = &service;
    service.set_check_result(std::unexpected(Error("offline")));
    LoopClock clock;
    clock.stop_after_sleeps = 3;
    update_loop(t.app, clock.sleep());
    EXPECT_EQ(service.checks(), 3);
    EXPECT_TRUE(t.dialogs.messages().empty());
}

// Runs every task on a thread of its own and joins them all on destruction.
class ThreadTasks : public Tasks {
public:
    // Each task gets its own jthread, added under the mutex since tasks may spawn concurrently.
    void spawn(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(fn));
    }
    // The update checks spawn nothing that waits for a delay.
    void spawn_after(std::chrono::milliseconds, std::function<void()>) override { ADD_FAILURE(); }
    // The threads are swapped out under the lock and joined when the local vector is destroyed
    // (jthread joins on destruction), so the joining happens with the lock released.
    void join() {
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

// Counts spawns without running them, so the spawned loop never actually runs.
class CountingTasks : public Tasks {
public:
    void spawn(std::function<void()>) override { ++spawned; }
    void spawn_after(std::chrono::milliseconds, std::function<void()>) override { ADD_FAILURE(); }
    int spawned = 0;
};

// Two overlapping manual checks each report the latest version. The expected messages are equal,
// so their order does not matter.
TEST(SpawnManualUpdateCheck, RunsAUserAskedCheckOnAWorker) {
    TestApp t;
    fakes::FakeUpdateService service;
    ThreadTasks tasks;
    t.app.updater = &service;
    t.app.tasks = &tasks;
    service.set_check_result(std::optional<Update>());
    spawn_manual_update_check(t.app);
    spawn_manual_update_check(t.app);  // checks do not exclude each other
    // Both workers must finish before the messages are read.
    tasks.join();
    EXPECT_EQ(t.dialogs.messages(), (std::vector<std::string>{"You have the latest version (0.3.0).",
                                                              "You have the latest version (0.3.0)."}));
}

// The loop is handed to the task runner as exactly one task, and spawn_update_loop returns without
// running it.
TEST(SpawnUpdateLoop, StartsOneTaskAndDoesNotWait) {
    TestApp t;
    CountingTasks tasks;
    t.app.tasks = &tasks;
    spawn_update_loop(t.app);
    EXPECT_EQ(tasks.spawned, 1);
}

}  // namespace
}  // namespace vantrel
