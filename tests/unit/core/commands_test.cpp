/*
 * Tests the command layer: the status reply built from app state, pause toggling and its time
 * accounting, the audio toggles that persist preferences, the name router, and decoding of
 * selection_done arguments. A Fixture wires an App to a temp folder, a fake task queue and a clock
 * the test moves by hand, so elapsed times are exact. Inline commands answer inside
 * dispatch_command. Task commands only enqueue work on app.tasks and answer when that work runs.
 * The tests observe this through FakeTasks::pending and run_all, or through a real WorkerPool.
 */
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "core/prefs.h"
#include "core/worker_pool.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_encoder.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_tasks.h"
#include "recorder/recorder.h"
#include "unit/core/temp_dir.h"
#include "util/atomic_file.h"
#include "util/json_strict.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// App stores raw pointers to folders and tasks, so those members are declared before app and are
// destroyed after it.
struct Fixture {
    testing::TempDir dir;
    testing::FakeFolders folders{dir.path()};
    testing::FakeTasks tasks;
    App app;
    // Starting 1000 s past the zero instant leaves room for tests to place start and pause times
    // before now.
    MonoInstant clock = MonoInstant{} + 1000s;

    Fixture() {
        app.folders = &folders;
        app.tasks = &tasks;
        app.state = std::make_unique<AppState>(Prefs{});
        // now reads the clock member through this, so tests move time by editing f.clock. Copying
        // or moving a Fixture would leave the lambda pointing at the old object.
        app.now = [this] { return clock; };
    }
    // Installs a recording under current_recording's mutex with a default session, which the pause
    // tests read pause_flag from.
    void hold_recording(MonoInstant started) {
        std::lock_guard lock(app.state->current_recording.mutex);
        Recording rec;
        rec.started = started;
        rec.session.emplace();
        app.state->current_recording.value = std::move(rec);
    }
    // Valid only after hold_recording; the optional is dereferenced unchecked.
    Recording& rec() { return *app.state->current_recording.value; }
    bool pause_flag() { return rec().session->pause_flag->load(); }
    // Serialises the reply compactly, so key order and number formatting are compared as text.
    std::string status_text() { return dump_compact(to_json(status_reply(app))); }

    // Dispatches and returns the replies given so far (inline ones at once).
    std::vector<CommandReply> replies;
    // Returns whether the router took the name; every answer, inline or from a task, is appended
    // to replies in arrival order.
    bool call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return dispatch_command(app, name, args, [this](CommandReply r) { replies.push_back(std::move(r)); });
    }
};

TEST(Status, IdleReplyHasTheFixedKeyOrder) {
    Fixture f;
    // The idle reply has a fixed key order with max_ms 600000, zero elapsed and progress, and null
    // error.
    EXPECT_EQ(f.status_text(),
              R"({"state":"idle","elapsed_ms":0,"max_ms":600000,"progress":0.0,"error":null,)"
              R"("system_audio":true,"mic":false,"camera":false})");
    // Changing the three state flags alters only the last three fields.
    f.app.state->mic->store(true);
    f.app.state->system_audio->store(false);
    f.app.state->camera_settings.value.camera = true;
    EXPECT_EQ(f.status_text(),
              R"({"state":"idle","elapsed_ms":0,"max_ms":600000,"progress":0.0,"error":null,)"
              R"("system_audio":false,"mic":true,"camera":true})");
}

TEST(Status, RecordingPausedAndPhases) {
    struct Case {
        const char* what;
        Phase phase;
        bool recording;
        std::optional<MonoDuration> pause_ago;  // pause began this long before now
        MonoDuration paused_total;
        const char* state;
        uint64_t elapsed_ms;
        double progress;
        std::optional<std::string> error;
    };
    // The recording started 65.4321 s before now.
    const Case cases[] = {
        {"recording", PhaseIdle{}, true, std::nullopt, 0s, "recording", 65432, 0.0, {}},
        {"recording minus pauses", PhaseIdle{}, true, std::nullopt, 5s, "recording", 60432, 0.0, {}},
        {"paused: frozen at the pause", PhaseIdle{}, true, 10s, 5s, "paused", 50432, 0.0, {}},
        {"pauses longer than the recording", PhaseIdle{}, true, std::nullopt, 100s, "recording", 0, 0.0, {}},
        {"saving overrides", PhaseSaving{}, true, std::nullopt, 0s, "saving", 0, 0.0, {}},
        {"uploading overrides", PhaseUploading{0.25}, true, std::nullopt, 0s, "uploading", 0, 0.25, {}},
        {"failed overrides", PhaseFailed{"upload failed: timeout", {}}, true, std::nullopt, 0s, "failed", 0, 0.0,
         "upload failed: timeout"},
        {"failed without recording", PhaseFailed{"x", {}}, false, std::nullopt, 0s, "failed", 0, 0.0, "x"},
        {"idle", PhaseIdle{}, false, std::nullopt, 0s, "idle", 0, 0.0, {}},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case keeps phase and recording from leaking between rows.
        Fixture f;
        f.app.state->phase.set(c.phase);
        if (c.recording) {
            // 65432100 us is 65432.1 ms, which the reply truncates to 65432 whole milliseconds.
            f.hold_recording(f.clock - 65432100us);
            f.rec().paused_total = c.paused_total;
            // Only the paused row sets a pause start. There, elapsed freezes at the pause: 65.4321
            // - 10 - 5 s gives 50432 ms. With 100 s of pauses against 65 s of recording, elapsed
            // clamps to 0. Saving, uploading and failed phases override the state name and report
            // 0 elapsed. Uploading carries its progress and failed carries its message, with or
            // without a recording.
            if (c.pause_ago) f.rec().pause_start = f.clock - *c.pause_ago;
        }
        StatusReply r = status_reply(f.app);
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.elapsed_ms, c.elapsed_ms) << c.what;
        EXPECT_EQ(r.progress, c.progress) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.max_ms, 600000u) << c.what;
    }
}

TEST(Status, ElapsedNeverNegative) {
    Fixture f;
    // A start after now must clamp elapsed to 0 instead of wrapping the unsigned milliseconds.
    f.hold_recording(f.clock + 5s);  // a start after now
    EXPECT_EQ(status_reply(f.app).elapsed_ms, 0u);
    // A pause start before the recording start still reports paused, with elapsed held at 0.
    f.rec().pause_start = f.clock - 1s;  // a pause that began before the start
    EXPECT_EQ(status_reply(f.app).elapsed_ms, 0u);
    EXPECT_EQ(status_reply(f.app).state, "paused");
}

TEST(Status, ACaptureThatEndedShowsWhyAndStopsTheClock) {
    Fixture f;
    fakes::FakeEncoderFactory encoders;
    encoders.create_files = false;
    // The fake encoders create no files, and the recorder reads time from the fixture clock, so
    // capture end times follow f.clock.
    auto made = create_recorder(encoders, {"x.mp4", std::make_shared<std::atomic<bool>>(false),
                                           {0, 0, 16, 16}, f.app.now});
    ASSERT_TRUE(made);
    std::shared_ptr<Recorder> recorder = *made;
    f.hold_recording(f.clock);
    // The held capture control ties the recorder to the session, which is how status_reply learns
    // that the capture ended.
    f.rec().session->capture = std::make_unique<fakes::HeldCaptureControl>(recorder, Status{}, nullptr);

    fakes::FakeFrame frame(16, 16, 0);
    // A frame 4 s after the start leaves the recording running.
    f.clock += 4s;
    ASSERT_TRUE(recorder->on_frame(frame));
    EXPECT_EQ(status_reply(f.app).state, "recording");

    f.clock += 1500ms;
    // Making the next video write fail turns this frame into the end of the capture, so on_frame
    // returns false.
    encoders.last()->fail_video = true;
    frame.set_time(5'000'000);
    ASSERT_FALSE(recorder->on_frame(frame));
    f.clock += 3s;
    // Elapsed is 4 s + 1.5 s = 5500 ms, the clock at the failing frame, not the 8.5 s now. The
    // state is "stopped" and the encoder's failure text is the error.
    EXPECT_EQ(f.status_text(),
              R"({"state":"stopped","elapsed_ms":5500,"max_ms":600000,"progress":0.0,)"
              R"("error":"the transcoder failed","system_audio":true,"mic":false,"camera":false})");
    // Nothing left to pause: the clock stays where the capture ended.
    toggle_pause(f.app);
    EXPECT_FALSE(f.rec().pause_start);
    EXPECT_FALSE(f.pause_flag());
    EXPECT_EQ(status_reply(f.app).elapsed_ms, 5500u);
}

TEST(TogglePause, TwoTogglesAddThePause) {
    Fixture f;
    f.hold_recording(f.clock);
    f.clock += 10s;
    toggle_pause(f.app);
    // The first toggle records now as the pause start and raises the session's pause flag.
    EXPECT_EQ(f.rec().pause_start, f.clock);
    EXPECT_TRUE(f.pause_flag());
    EXPECT_EQ(status_reply(f.app).state, "paused");
    f.clock += 3s;
    EXPECT_EQ(status_reply(f.app).elapsed_ms, 10000u);  // frozen while paused
    toggle_pause(f.app);
    EXPECT_FALSE(f.rec().pause_start);
    EXPECT_FALSE(f.pause_flag());
    // The second toggle adds now minus the pause start, 3 s, to paused_total and clears the start
    // and the flag.
    EXPECT_EQ(f.rec().paused_total, 3s);
    f.clock += 2s;
    // 15 s since the start minus 3 s paused gives 12000 ms.
    EXPECT_EQ(status_reply(f.app).elapsed_ms, 12000u);
    EXPECT_EQ(status_reply(f.app).state, "recording");

    // A second pause adds to the first.
    toggle_pause(f.app);
    f.clock += 4s;
    toggle_pause(f.app);
    // 3 s from the first pause plus 4 s from the second gives 7 s.
    EXPECT_EQ(f.rec().paused_total, 7s);
}

TEST(TogglePause, ClockBeforeThePauseAddsNothing) {
    Fixture f;
    f.hold_recording(f.clock);
    toggle_pause(f.app);
    // Moving the clock back makes the pause length negative, and it is clamped so nothing is
    // added.
    f.clock -= 1s;
    toggle_pause(f.app);
    EXPECT_EQ(f.rec().paused_total, 0s);
}

TEST(TogglePause, WithoutSessionOnlyTimesChange) {
    Fixture f;
    f.hold_recording(f.clock);
    // With the session removed, toggling still records the pause start even though there is no
    // flag to raise.
    f.rec().session.reset();
    toggle_pause(f.app);
    EXPECT_TRUE(f.rec().pause_start);
}

TEST(TogglePause, NoRecordingAnswersNullAndChangesNothing) {
    Fixture f;
    // toggle_pause is inline: one null answer at once, no task queued and no recording created.
    EXPECT_TRUE(f.call("toggle_pause"));
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.replies[0].value(), nullptr);
    EXPECT_FALSE(f.app.state->current_recording.value.has_value());
    EXPECT_EQ(f.tasks.pending(), 0u);
}

TEST(Toggles, FlipSaveAndAnswerTheNewValue) {
    Fixture f;
    EXPECT_TRUE(f.call("toggle_mic"));
    EXPECT_TRUE(f.call("toggle_system_audio"));
    ASSERT_EQ(f.replies.size(), 2u);
    // Each toggle answers its new value inline and saves the preferences.
    EXPECT_EQ(f.replies[0].value(), true);   // the microphone was off
    EXPECT_EQ(f.replies[1].value(), false);  // system audio was on
    auto file = read_whole_file(prefs_path(f.app).value());
    // Saved prefs use a fixed key order, with mic_device and camera_name null when unset.
    EXPECT_EQ(file.value(),
              R"({"system_audio":false,"mic":true,"mic_device":null,"camera":false,"camera_name":null})");
    // Calling toggle_mic directly returns the new value; a second flip brings the microphone back
    // to off.
    EXPECT_FALSE(toggle_mic(f.app));
    EXPECT_FALSE(f.app.state->mic->load());
}

TEST(Toggles, AnswerEvenWhenPrefsCannotBeWritten) {
    Fixture f;
    // Even when the prefs path cannot be resolved, the toggle still answers the new value.
    f.folders.resolvable = false;
    EXPECT_TRUE(f.call("toggle_mic"));
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.replies[0].value(), true);
}

TEST(Router, EveryNameRoutesByLengthThenName) {
    // All sixteen command names, ordered by length and then by name.
    const std::pair<const char*, CommandId> table[] = {
        {"status", CommandId::status},
        {"mic_menu", CommandId::mic_menu},
        {"keep_local", CommandId::keep_local},
        {"toggle_mic", CommandId::toggle_mic},
        {"camera_menu", CommandId::camera_menu},
        {"toggle_pause", CommandId::toggle_pause},
        {"retry_upload", CommandId::retry_upload},
        {"settings_menu", CommandId::settings_menu},
        {"toggle_camera", CommandId::toggle_camera},
        {"camera_resize", CommandId::camera_resize},
        {"selection_done", CommandId::selection_done},
        {"selection_cancel", CommandId::selection_cancel},
        {"cancel_recording", CommandId::cancel_recording},
        {"finish_recording", CommandId::finish_recording},
        {"restart_recording", CommandId::restart_recording},
        {"toggle_system_audio", CommandId::toggle_system_audio},
    };
    int inline_count = 0;
    for (auto [name, id] : table) {
        EXPECT_EQ(match_command(name), id) << name;
        std::string upper = name;
        // ASCII offset from lowercase to uppercase; every name in the table starts with a
        // lowercase letter.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_FALSE(match_command(upper)) << upper;
        EXPECT_FALSE(match_command(std::string(name) + "x")) << name;
        // An appended NUL must not match, so matching uses the full string length rather than
        // stopping at a terminator.
        EXPECT_FALSE(match_command(std::string(name) + '\0')) << name;
        EXPECT_FALSE(match_command(std::string(name).substr(1))) << name;
        inline_count += is_inline_command(id);
    }
    // Exactly four of the sixteen commands are inline; the other twelve appear in the task test
    // below.
    EXPECT_EQ(inline_count, 4);
    for (const char* other : {"", "STATUS", "Status", "plugin:window|start_dragging", "statuz",
                              "selection_donE", "toggle_system_audiox"}) {
        EXPECT_FALSE(match_command(other)) << other;
    }
}

TEST(Router, UnknownNamesAreNotTakenAndNotAnswered) {
    Fixture f;
    for (const char* name : {"Status", "status ", "toggle_Mic", "finish_recordings", "nope"}) {
        // The router returns false for unknown names, with no answer and nothing queued.
        EXPECT_FALSE(f.call(name)) << name;
    }
    EXPECT_TRUE(f.replies.empty());
    EXPECT_EQ(f.tasks.pending(), 0u);
}

TEST(Router, TaskCommandsAnswerOnlyFromTheirTask) {
    Fixture f;
    const char* task_names[] = {"mic_menu",       "keep_local",       "camera_menu",
                                "retry_upload",   "settings_menu",    "toggle_camera",
                                "camera_resize",  "selection_done",   "selection_cancel",
                                "cancel_recording", "finish_recording", "restart_recording"};
    // Each of the twelve task commands is taken but answers nothing until its task runs.
    for (const char* name : task_names) EXPECT_TRUE(f.call(name)) << name;
    EXPECT_TRUE(f.replies.empty());
    EXPECT_EQ(f.tasks.pending(), 12u);
    // An inline command still answers at once while the twelve tasks wait.
    EXPECT_TRUE(f.call("status"));
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.replies[0]->at("state"), "idle");
}

TEST(Router, NoStateAnswersAnErrorForKnownNames) {
    Fixture f;
    // Without state, known names are still taken and answer an error inline with nothing queued.
    // Unknown names stay untaken.
    f.app.state.reset();
    EXPECT_TRUE(f.call("status"));
    EXPECT_TRUE(f.call("finish_recording"));
    EXPECT_FALSE(f.call("other"));
    ASSERT_EQ(f.replies.size(), 2u);
    EXPECT_FALSE(f.replies[0].has_value());
    EXPECT_FALSE(f.replies[1].has_value());
    EXPECT_EQ(f.tasks.pending(), 0u);
}

TEST(SelectionArgs, Decoding) {
    // Extra keys are ignored. x, y, width and height accept any number, including fractions and
    // negatives, while monitor must be an unsigned integer.
    auto ok = decode_selection_args(
        nlohmann::json::parse(R"({"monitor":1,"x":10,"y":20.5,"width":-300,"height":200,"extra":"z"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->monitor, 1u);
    EXPECT_EQ(ok->x, 10.0);
    EXPECT_EQ(ok->y, 20.5);
    EXPECT_EQ(ok->width, -300.0);
    EXPECT_EQ(ok->height, 200.0);

    struct Case {
        const char* args;
        const char* error;
    };
    const Case bad[] = {
        {R"({"monitor":"0","x":0,"y":0,"width":20,"height":20})",
         "invalid args `monitor` for command `selection_done`: invalid type: string, expected an unsigned integer"},
        {R"({"x":0,"y":0,"width":20,"height":20})",
         "invalid args `monitor` for command `selection_done`: command selection_done missing required key monitor"},
        {R"({"monitor":-1,"x":0,"y":0,"width":20,"height":20})",
         "invalid args `monitor` for command `selection_done`: invalid value: integer `-1`, expected an unsigned integer"},
        {R"({"monitor":0.5,"x":0,"y":0,"width":20,"height":20})",
         "invalid args `monitor` for command `selection_done`: invalid type: floating point, expected an unsigned integer"},
        {R"({"monitor":0,"x":0,"y":null,"width":20,"height":20})",
         "invalid args `y` for command `selection_done`: invalid type: null, expected a number"},
        {R"({"monitor":0,"x":0,"y":0,"width":20})",
         "invalid args `height` for command `selection_done`: command selection_done missing required key height"},
        {R"({"monitor":0,"x":"1","y":0,"width":20,"height":20})",
         "invalid args `x` for command `selection_done`: invalid type: string, expected a number"},
        {R"([0,0,0,20,20])",
         "invalid args `monitor` for command `selection_done`: command selection_done missing required key monitor"},
    };
    // Each message names the failing key and the command, then the reason. A non-object such as an
    // array reports monitor as missing.
    for (const auto& c : bad) {
        auto r = decode_selection_args(nlohmann::json::parse(c.args));
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(SelectionArgs, BadArgumentsAnswerFromTheTaskAndRunNoBody) {
    Fixture f;
    // Bad arguments do not answer inline; the task is queued as usual.
    EXPECT_TRUE(f.call("selection_done", nlohmann::json::parse(R"({"monitor":"0","x":0,"y":0,"width":20,"height":20})")));
    EXPECT_TRUE(f.replies.empty());
    // The error answer arrives only when the task runs, and the command body is skipped, so no
    // recording appears.
    f.tasks.run_all();
    ASSERT_EQ(f.replies.size(), 1u);
    ASSERT_FALSE(f.replies[0].has_value());
    EXPECT_EQ(f.replies[0].error(),
              "invalid args `monitor` for command `selection_done`: invalid type: string, expected an unsigned integer");
    EXPECT_FALSE(f.app.state->current_recording.value.has_value());
}

TEST(Router, ATaskCommandAnswersOnceFromAWorker) {
    Fixture f;
    fakes::FakeShell shell;
    f.app.shell = &shell;
    std::atomic<int> answers{0};
    // The promise is set only on the first answer, since a second set_value would throw; the
    // counter records any further answers.
    std::promise<std::pair<CommandReply, std::thread::id>> answered;
    auto reply = answered.get_future();
    {
        WorkerPool pool(2);  // joined at the end of the block
        f.app.tasks = &pool;
        EXPECT_TRUE(dispatch_command(f.app, "selection_cancel", nlohmann::json::object(),
                                     [&](CommandReply r) {
                                         if (answers.fetch_add(1) == 0) {
                                             answered.set_value({std::move(r), std::this_thread::get_id()});
                                         }
                                     }));
        // Blocks until a worker answers, then checks the answer is null and came from a thread
        // other than the test's.
        auto [r, thread] = reply.get();
        EXPECT_EQ(r.value(), nullptr);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    // The pool is gone after the block, so the pointer is cleared before the fixture's App
    // outlives it.
    f.app.tasks = nullptr;
    // After the join, the count is final and must show exactly one answer.
    EXPECT_EQ(answers.load(), 1);
}

}  // namespace
}  // namespace vantrel
