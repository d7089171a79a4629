// Starting, replacing, restarting, cancelling and discarding recordings,
// one step of the flow at a time through every order of clicks, and the
// maximum length kept without the page, with a fake capture thread, a fake
// encoder and fake audio sources.

#include "recorder/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "recorder/finish.h"
#include "recorder/max_length.h"
#include "recorder/readied_start.h"
#include "recorder/recorder.h"
#include "recorder/session_testing.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_capture.h"
#include "tests/fakes/fake_dialogs.h"
#include "tests/fakes/fake_encoder.h"
#include "tests/fakes/fake_shell.h"
#include "tests/fakes/fake_tasks.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the thread that reaches it until the test opens it, and tells the
// test when one has: a step of the flow caught in the middle.
class Gate {
public:
    // Marks the gate as reached and wakes the test in wait_reached, then holds this thread until
    // open is called. Once opened, the gate stays open, so any later pass goes straight through,
    // and reached_ stays true.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns as soon as any thread has called pass, even if that happened before this call,
    // because the wait checks the reached_ flag and not only a notification.
    void wait_reached() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }
    // Releases every thread held in pass and leaves the gate open for good; each test gets a fresh
    // Gate from its fixture.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // One condition variable serves both waits, so pass and open use notify_all to wake both the
    // test thread and the held flow thread.
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// Folders rooted in the test's own directory. Videos go under "videos", app data under "data", and
// recordings under "vantrel". Setting fail makes the recordings folder request fail.
class TempFolders : public Folders {
public:
    explicit TempFolders(fs::path dir) : dir_(std::move(dir)) {}
    Result<fs::path> videos_dir() override { return dir_ / "videos"; }
    Result<fs::path> app_data_base_dir() override { return dir_ / "data"; }
    Result<fs::path> recordings_temp_dir() override {
        // The failure comes before the folder is created, so a failing case leaves no "vantrel"
        // folder for temp_files to list.
        if (fail) return fail_dir();
        std::error_code ec;
        fs::create_directories(dir_ / "vantrel", ec);
        if (ec) return std::unexpected(Error(ec.message()));
        return dir_ / "vantrel";
    }
    // This text is what the "folder" case in FailuresLeaveNoFileBehind expects start_recording to
    // report.
    static std::unexpected<Error> fail_dir() { return std::unexpected(Error("Permission denied")); }
    bool fail = false;

private:
    fs::path dir_;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name make each test's directory distinct, so tests running in
        // parallel or one after another never see each other's files.
        dir = fs::temp_directory_path() /
              ("vantrel-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run of the same test left under this name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        folders = std::make_unique<TempFolders>(dir);
        log = std::make_shared<fakes::EventLog>();
        // The capture, encoder and audio fakes all write to one event log, so a test can check the
        // order in which the three stopped.
        capture.log = log;
        encoders.log = log;
        audio.log = log;
        app.shell = &shell;
        app.dialogs = &dialogs;
        app.state = std::make_unique<AppState>();
        app.folders = folders.get();
        app.capture = &capture;
        app.encoder = &encoders;
        app.audio = &audio;
        // System audio is switched on, and the expected event logs include "loopback closed" from
        // the audio source.
        app.state->system_audio->store(true);
    }
    void TearDown() override {
        // The state is reset before the directory is removed.
        // StartWhileHeldStopsTheOldOneAndLeavesItsFile shows that releasing the state stops a held
        // recording, so its threads are stopped before its files are deleted.
        app.state.reset();
        fs::remove_all(dir);
    }
    std::vector<fs::path> temp_files() {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error_code form makes a missing "vantrel" folder give an empty list instead of
        // throwing. The sort makes the order by name fixed.
        for (const auto& e : fs::directory_iterator(dir / "vantrel", ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    void open_overlay() {
        // Builds the three windows that the session code is expected to close. ASSERT_TRUE here
        // only returns from this helper, not from the test.
        for (const char* label : {"toolbar", "border", "camera"}) {
            WindowOptions o;
            o.label = label;
            ASSERT_TRUE(shell.build_window(o));
        }
    }
    bool overlay_closing() {
        // A window that is missing counts as not closing, so this is true only when all three
        // exist and each was asked to close.
        for (const char* label : {"toolbar", "border", "camera"}) {
            auto w = std::dynamic_pointer_cast<fakes::FakeWindow>(shell.get_window(label));
            if (!w || !w->close_requested()) return false;
        }
        return true;
    }
    bool held() {
        // Takes the same mutex the session code holds around current_recording, so the check
        // cannot see it half-changed.
        std::lock_guard lock(app.state->current_recording.mutex);
        return app.state->current_recording.value.has_value();
    }
    // The toolbar is on screen and nobody asked it to close.
    bool toolbar_open() {
        auto w = std::dynamic_pointer_cast<fakes::FakeWindow>(shell.get_window("toolbar"));
        return w && !w->close_requested();
    }
    std::vector<fs::path> saved_videos() {
        std::vector<fs::path> out;
        std::error_code ec;
        // Saved videos are looked for in videos/Vantrel. A missing folder gives an empty list,
        // which the tests use to mean nothing was saved.
        for (const auto& e : fs::directory_iterator(dir / "videos" / "Vantrel", ec)) out.push_back(e.path());
        return out;
    }
    // The next start of a capture waits at the gate until the test opens it.
    void hold_next_start() {
        // The gate holds the flow inside the fake capture's start, after the old recording was
        // discarded and before the new one exists.
        capture.before_start = [this] { gate.pass(); };
    }
    // Clicks Restart, and runs `command` while the restart is between
    // discarding the old recording and starting the new one.
    struct Replies {
        CommandReply restart;
        CommandReply command;
    };
    // The restart thread is held at the gate before the second click's thread is made, and the
    // gate is opened right after. The replies are read only after both threads are joined, so both
    // are filled in on return.
    Replies during_a_restart(CommandReply (*command)(App&)) {
        hold_next_start();
        Replies replies;
        std::thread restart([&] { replies.restart = restart_recording(app); });
        gate.wait_reached();
        std::thread click([&] { replies.command = command(app); });
        gate.open();
        restart.join();
        click.join();
        return replies;
    }
    // Delayed tasks held for the test, the test's own clock, and a maximum
    // length of 10 s.
    void watch_on_the_test_clock(testing::FakeTasks& tasks) {
        // app.now returns the fixture's clock, so a test moves time by adding to clock, and the
        // fake tasks run delayed work only when run_delayed is called. With the 10 s maximum here,
        // the first delay scheduled is 12 s, as ARecordingPastItsMaximumIsFinishedWithoutThePage
        // expects.
        app.tasks = &tasks;
        clock = MonoClock::now();
        app.now = [this] { return clock; };
        app.max_recording_ms = 10'000;
    }
    // Waits (without a deadline: the fake capture delivers frames
    // continuously) until the held recording has accepted a video frame and
    // sent audio.
    void wait_for_media() {
        for (;;) {
            // The last encoder is read again on each pass, and its fields are read only under its
            // own mutex.
            auto rec = encoders.last();
            {
                std::lock_guard lock(rec->mutex);
                if (!rec->video_times.empty() && rec->audio_sends > 0) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    fs::path dir;
    std::unique_ptr<TempFolders> folders;
    std::shared_ptr<fakes::EventLog> log;
    fakes::FakeShell shell;
    fakes::FakeDialogs dialogs;
    fakes::FakeCaptureLayer capture;
    fakes::FakeEncoderFactory encoders;
    fakes::FakeAudioLayer audio;
    App app;
    Gate gate;
    MonoInstant clock;
    // The tests rely on this entry having pixel_width 64.
    MonitorEntry monitor{1.0, 1, 0, 0, 64, 48};
    // The tests rely on this region having x 8 and width 32. The width is what the encoder's
    // settings are checked against.
    Region region{8, 8, 32, 16};
};

TEST_F(SessionTest, StartStoresARecordingWhoseMediaFlowsAndFinishes) {
    ASSERT_TRUE(start_recording(app, monitor, region));
    auto files = temp_files();
    ASSERT_EQ(files.size(), 1u);
    // A name like 20240101-120000-123.mp4 is 8 + 1 + 6 + 1 + 3 + 4 = 23 characters, with its
    // dashes at positions 8 and 15.
    const std::string name = files[0].filename().string();
    // "%Y%m%d-%H%M%S-%3f.mp4"
    ASSERT_EQ(name.size(), 23u) << name;
    EXPECT_EQ(name.substr(8, 1), "-");
    EXPECT_EQ(name.substr(15, 1), "-");
    EXPECT_TRUE(name.ends_with(".mp4"));
    EXPECT_EQ(encoders.last()->settings.width, 32u);
    EXPECT_EQ(encoders.last()->settings.path, files[0]);

    wait_for_media();
    // Taking moves the recording out of the state, so the second take below finds nothing.
    auto taken = take_recording(app);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->path, files[0]);
    EXPECT_EQ(taken->region.width, 32u);
    EXPECT_FALSE(taken->pause_start);
    ASSERT_TRUE(taken->session);
    EXPECT_FALSE(taken->session->pause_flag->load());
    EXPECT_FALSE(take_recording(app));

    // Finishing consumes the session, stops its threads, and completes the encoder. A preview 32
    // wide shows the picture kept the region's width.
    auto finished = finish_capture(std::move(*taken->session));
    ASSERT_TRUE(finished) << to_string(finished.error());
    ASSERT_TRUE(finished->preview.has_value());
    EXPECT_EQ(finished->preview->width, 32u);
    EXPECT_GT(finished->frames_sent, 0u);
    EXPECT_TRUE(encoders.last()->finished);
    // The threads stop in the order audio, capture, encoder.
    EXPECT_EQ(log->get(), (std::vector<std::string>{"loopback closed", "capture stopped", "encoder finished"}));
}

TEST_F(SessionTest, ReadiedStartIsTakenOverByTheRecording) {
    capture.readies = true;
    audio.loopback_feed = [] { return fakes::float_frames(480, 0.25f, 0.25f); };
    // The second call finds a start already readied and makes nothing, as ready_starts equal to 1
    // checks below.
    ready_recording_start(app);
    ready_recording_start(app);  // readied already: nothing more
    ASSERT_TRUE(start_recording(app, monitor, region));
    EXPECT_FALSE(app.state->readied_start.get());
    wait_for_media();
    EXPECT_EQ(capture.ready_starts.load(), 1);
    EXPECT_EQ(audio.opened().size(), 1u);  // the sound is opened by the start
    auto taken = take_recording(app);
    ASSERT_TRUE(taken);
    discard_recording(app, std::move(*taken));
    // Only one capture is readied and only one stop sequence runs, so the readied capture became
    // the recording's own.
    EXPECT_EQ(log->get(), (std::vector<std::string>{"capture readied", "loopback closed", "capture stopped",
                                                    "encoder finished"}));
}

TEST_F(SessionTest, ReadiedStartLetGoOfWithoutARecording) {
    capture.readies = true;
    ready_recording_start(app);
    // Releasing before any recording leaves nothing readied and never opens a sound source.
    release_recording_start(app);
    EXPECT_FALSE(app.state->readied_start.get());
    EXPECT_TRUE(audio.opened().empty());  // no sound is opened while the region is chosen
    EXPECT_EQ(log->get(), (std::vector<std::string>{"capture readied", "readied capture released"}));
    // The next start, with nothing readied, makes everything itself.
    ASSERT_TRUE(start_recording(app, monitor, region));
    wait_for_media();
    EXPECT_EQ(capture.ready_starts.load(), 0);
    EXPECT_EQ(audio.opened().size(), 1u);
}

TEST_F(SessionTest, TakeWithNothingHeld) {
    // With nothing held, take fails with the text "not recording".
    auto taken = take_recording(app);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "not recording");
}

TEST_F(SessionTest, StartWhileHeldStopsTheOldOneAndLeavesItsFile) {
    ASSERT_TRUE(start_recording(app, monitor, region));
    auto first = encoders.last();
    wait_for_media();
    // The file name ends in milliseconds, so waiting 2 ms gives the second recording a different
    // name and both files can be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later file name
    ASSERT_TRUE(start_recording(app, monitor, Region{0, 0, 16, 16}));
    // Replacing stops the old recording in the order audio, capture, encoder. The encoder is
    // released, not finished, and its file stays on disk.
    EXPECT_EQ(log->get(), (std::vector<std::string>{"loopback closed", "capture stopped", "encoder released"}));
    EXPECT_TRUE(first->released_unfinished);
    EXPECT_EQ(temp_files().size(), 2u);
    {
        std::lock_guard lock(app.state->current_recording.mutex);
        ASSERT_TRUE(app.state->current_recording.value);
        EXPECT_EQ(app.state->current_recording.value->region.width, 16u);
    }
    wait_for_media();  // the new recording's audio thread has opened its source
    // Three events came from the replaced recording. Events 3 to 5 must come from the one released
    // here, in the same order.
    app.state.reset();  // releasing the state stops the held recording: audio, then capture
    EXPECT_TRUE(encoders.last()->released_unfinished);
    auto events = log->get();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
              (std::vector<std::string>{"loopback closed", "capture stopped", "encoder released"}));
}

TEST_F(SessionTest, FailuresLeaveNoFileBehind) {
    struct Case {
        const char* name;
        bool folder, capture, encoder, audio_thread;
        const char* text;
    } cases[] = {
        {"folder", true, false, false, false, "Permission denied"},
        {"capture", false, true, false, false, "screen capture failed: the monitor is gone"},
        {"encoder", false, false, true, false,
         "screen capture failed: could not start the video encoder: no H.264 encoder"},
        {"audio thread", false, false, false, true, "could not start the audio thread"},
    };
    for (const auto& c : cases) {
        // Every flag is set on each pass, so a flag from the previous case never carries into the
        // next.
        folders->fail = c.folder;
        capture.fail_start = c.capture;
        encoders.fail_create = c.encoder;
        if (c.audio_thread) session_testing::fail_next_audio_thread_start();
        Status s = start_recording(app, monitor, region);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().message, c.text) << c.name;
        EXPECT_TRUE(temp_files().empty()) << c.name;
        // The lock is taken inside the loop body, so it is released before the next case calls
        // start_recording.
        std::lock_guard lock(app.state->current_recording.mutex);
        EXPECT_FALSE(app.state->current_recording.value) << c.name;
    }
    // The audio-thread case had a running capture: it was stopped and its encoder released.
    EXPECT_TRUE(encoders.last()->released_unfinished);
}

TEST_F(SessionTest, RestartWithNothingHeldLeavesTheWindowsOpen) {
    open_overlay();
    // With nothing held, the restart fails with "not recording" and must not close the overlay.
    auto reply = restart_recording(app);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "not recording");
    EXPECT_FALSE(overlay_closing());
}

TEST_F(SessionTest, RestartReplacesTheRecordingAndDeletesTheOldFiles) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    fs::path old_path = temp_files().at(0);
    // A .jpg beside the recording checks that the restart also deletes files that share the
    // recording's stem.
    std::ofstream(fs::path(old_path).replace_extension("jpg")) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto reply = restart_recording(app);
    ASSERT_TRUE(reply) << reply.error();
    // A successful restart replies with null and keeps the overlay open. The new recording keeps
    // the old region and monitor.
    EXPECT_TRUE(reply->is_null());
    auto files = temp_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0], old_path);
    EXPECT_FALSE(overlay_closing());
    std::lock_guard lock(app.state->current_recording.mutex);
    ASSERT_TRUE(app.state->current_recording.value);
    EXPECT_EQ(app.state->current_recording.value->region.x, region.x);
    EXPECT_EQ(app.state->current_recording.value->monitor_entry.pixel_width, 64u);
}

TEST_F(SessionTest, RestartWhoseStartFailsClosesTheWindows) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    // Only the restart's new start fails; the first start above has already succeeded.
    capture.fail_start = true;
    auto reply = restart_recording(app);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "screen capture failed: the monitor is gone");
    EXPECT_TRUE(overlay_closing());
    EXPECT_TRUE(temp_files().empty());
    // The toolbar that shows the text closes; a box in the error style keeps
    // it on screen.
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"The recording could not be started again.\n\n"
                                                         "screen capture failed: the monitor is gone"});
    // The error box is the only message shown, and its text is the restart's prefix followed by
    // the start error.
    EXPECT_EQ(dialogs.messages(), dialogs.errors());
}

TEST_F(SessionTest, AFrameTheEncoderRefusesEndsTheCaptureAndIsReported) {
    ASSERT_TRUE(start_recording(app, monitor, region));
    wait_for_media();
    // From the next frame on, the encoder refuses video. The loop polls under the state mutex
    // until the capture reports the failure.
    encoders.last()->fail_video = true;
    std::optional<CaptureFailure> failure;
    while (!failure) {
        std::this_thread::yield();
        std::lock_guard lock(app.state->current_recording.mutex);
        failure = capture_failure(*app.state->current_recording.value);
    }
    EXPECT_EQ(to_string(failure->error), "the transcoder failed");
    auto taken = take_recording(app);
    ASSERT_TRUE(taken);
    fs::path path = taken->path;
    // Even after a failure, finishing the capture succeeds and leaves the file on disk.
    auto finished = finish_capture(std::move(*taken->session));
    EXPECT_TRUE(finished) << to_string(finished.error());
    EXPECT_TRUE(encoders.last()->finished);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SessionTest, CancelWithNothingHeldStillResets) {
    open_overlay();
    // Makes an upload look as if it were running, so the test can check that Cancel asks it to
    // stop and returns the phase to idle even with no recording held.
    app.state->phase.set(PhaseUploading{0.5});
    auto reply = cancel_recording(app);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
    EXPECT_TRUE(app.state->upload_cancel->load());
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(app.state->phase.get()));
    EXPECT_TRUE(overlay_closing());
}

TEST_F(SessionTest, CancelDiscardsTheHeldRecording) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    wait_for_media();
    fs::path path = temp_files().at(0);
    // Both sidecar files must be deleted along with the .mp4. The encoder is finished, not
    // released, before the files go.
    std::ofstream(fs::path(path).replace_extension("jpg")) << "x";
    std::ofstream(fs::path(path).replace_extension("card.jpg")) << "x";
    ASSERT_TRUE(cancel_recording(app));
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(encoders.last()->finished);
    EXPECT_FALSE(take_recording(app));
    EXPECT_TRUE(overlay_closing());
}

// ---- one step of the flow at a time ----

TEST_F(SessionTest, ADoubleClickedRestartIsOneRestart) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    // The first restart is held at the gate. The second click, made while it waits, returns null
    // at once and does not start a third capture, so capture.starts stays 2.
    hold_next_start();
    CommandReply first;
    std::thread click([&] { first = restart_recording(app); });
    gate.wait_reached();  // the first restart has discarded the old recording
    auto second = restart_recording(app);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->is_null());
    gate.open();
    click.join();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(capture.starts, 2);
    EXPECT_TRUE(held());
    EXPECT_TRUE(toolbar_open());
    EXPECT_EQ(temp_files().size(), 1u);
}

TEST_F(SessionTest, ACancelDuringARestartEndsTheNewRecording) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    fs::path old_path = temp_files().at(0);
    // The Cancel ends the recording the restart just began. The old file and the new file are both
    // gone, nothing is saved, and the phase is idle.
    auto reply = during_a_restart(cancel_recording).command;
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(capture.starts, 2);
    EXPECT_FALSE(held());
    EXPECT_TRUE(temp_files().empty());
    EXPECT_FALSE(fs::exists(old_path));
    EXPECT_TRUE(saved_videos().empty());
    EXPECT_TRUE(overlay_closing());
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(app.state->phase.get()));
}

TEST_F(SessionTest, ARestartWhileACancelWaitsLeavesTheRecordingToIt) {
    // The second click of a double-clicked Restart can take the flow before
    // a Cancel that waited for the first one.
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    {
        // Counting one Cancel as waiting by hand makes the restart give way. It starts nothing and
        // leaves the held recording for that Cancel, which runs once the count is back to zero.
        std::lock_guard lock(app.state->flow.asking);
        app.state->flow.cancels_waiting = 1;
    }
    auto reply = restart_recording(app);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(capture.starts, 1);
    EXPECT_TRUE(held());
    {
        std::lock_guard lock(app.state->flow.asking);
        app.state->flow.cancels_waiting = 0;
    }
    ASSERT_TRUE(cancel_recording(app));
    EXPECT_FALSE(held());
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(SessionTest, ACancelWhileARestartClosesTheOldRecordingGetsNoNewOne) {
    open_overlay();
    std::thread cancel;
    auto cancel_waits = [this] {
        std::lock_guard lock(app.state->flow.asking);
        return app.state->flow.cancels_waiting > 0;
    };
    // The hook runs inside the restart's stop of the old capture. It starts a Cancel on another
    // thread and holds the stop until that Cancel is counted as waiting.
    capture.before_next_stop = [&] {
        cancel = std::thread([&] { ASSERT_TRUE(cancel_recording(app)); });
        while (!cancel_waits()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(start_recording(app, monitor, region));
    auto reply = restart_recording(app);
    cancel.join();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_null());
    // The restart sees the waiting Cancel after closing the old recording and begins no new one.
    // The Cancel then finds nothing held and closes the overlay.
    EXPECT_EQ(capture.starts, 1);  // no recording was begun after the Cancel
    EXPECT_FALSE(held());
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(overlay_closing());
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(app.state->phase.get()));
}

TEST_F(SessionTest, DoneDuringARestartFinishesTheNewRecording) {
    // The new recording has a frame before its start returns, so Done has a picture to save.
    capture.first_frame_before_return = true;  // the new recording holds a picture
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    fs::path old_path = temp_files().at(0);
    auto reply = during_a_restart(finish_recording).command;
    EXPECT_EQ(capture.starts, 2);
    EXPECT_FALSE(held());
    EXPECT_FALSE(fs::exists(old_path));
    // The new recording was saved; its upload found no network, and the
    // toolbar stays for Retry.
    EXPECT_EQ(saved_videos().size(), 1u);
    for (const auto& f : temp_files()) EXPECT_FALSE(f.string().ends_with(".mp4")) << f;
    // There is no HTTPS client in this setup, so the upload fails. The phase becomes failed and
    // the toolbar stays open for Retry.
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "no HTTPS client");
    EXPECT_TRUE(std::holds_alternative<PhaseFailed>(app.state->phase.get()));
    EXPECT_TRUE(toolbar_open());
}

TEST_F(SessionTest, QuitDuringARestartLeavesNothingBehind) {
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    // The tray's quit does not wait for the restart: it is over before the
    // restart's new capture has started.
    hold_next_start();
    // The reply starts as a success (null), so failing with the quit text below shows the restart
    // itself gave up.
    CommandReply reply = nullptr;
    std::thread restart([&] { reply = restart_recording(app); });
    gate.wait_reached();
    // end_recordings runs while the restart is held between discarding and starting. The restart
    // must then fail with the quit text, hold nothing and show no box.
    end_recordings(app);
    gate.open();
    restart.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Vantrel is quitting");
    EXPECT_FALSE(held());
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(dialogs.messages().empty());  // the program is ending: no box
}

// ---- the maximum length without the page ----

TEST(MaxLength, WhenTheNativeFinishIsDue) {
    // Instants are built from a base 1000 s past zero, so no time in the cases lands at the
    // clock's origin.
    const MonoInstant t0 = MonoInstant{} + 1000s;
    const MonoDuration max = 600s;
    struct Case {
        const char* what;
        MonoDuration now;  // since the start
        std::optional<MonoDuration> pause_start;
        MonoDuration paused_total;
        MonoDuration due_in;
    } cases[] = {
        {"just started", 0s, std::nullopt, 0s, 602s},
        {"a second past the maximum", 601s, std::nullopt, 0s, 1s},
        {"two seconds past it", 602s, std::nullopt, 0s, 0s},
        {"long past it", 900s, std::nullopt, 0s, 0s},
        {"pauses excluded", 602s, std::nullopt, 30s, 30s},
        {"paused after the maximum", 900s, 600s + 500ms, 0s, 0s},
        {"paused just after the maximum", 600s + 700ms, 600s + 500ms, 0s, 1300ms},
        {"paused before the maximum", 900s, 595s, 0s, 7s},
    };
    for (const auto& c : cases) {
        Recording rec;
        // Only the fields the due time reads are set on this bare Recording.
        rec.started = t0;
        if (c.pause_start) rec.pause_start = t0 + *c.pause_start;
        rec.paused_total = c.paused_total;
        auto due = max_length_due_in(rec, t0 + c.now, max);
        ASSERT_TRUE(due) << c.what;
        EXPECT_EQ(*due, c.due_in) << c.what;
    }
}

TEST_F(SessionTest, ACaptureThatEndedByItselfIsNotFinishedNatively) {
    ASSERT_TRUE(start_recording(app, monitor, region));
    wait_for_media();
    encoders.last()->fail_video = true;
    // The loop polls under the state mutex without sleeping. Once the failure is seen, no due time
    // is given, even an hour later against a 1 s maximum.
    for (;;) {
        std::lock_guard lock(app.state->current_recording.mutex);
        if (capture_failure(*app.state->current_recording.value)) {
            EXPECT_FALSE(max_length_due_in(*app.state->current_recording.value, app.now() + 3600s, 1s));
            break;
        }
    }
}

TEST_F(SessionTest, ARecordingPastItsMaximumIsFinishedWithoutThePage) {
    testing::FakeTasks tasks;
    watch_on_the_test_clock(tasks);
    capture.first_frame_before_return = true;
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    // One watch is scheduled at start, 12 s out for the 10 s maximum.
    EXPECT_EQ(tasks.delays(), std::vector<std::chrono::milliseconds>{12'000ms});

    // At 11 s the watch finds 1 s still to go and schedules itself again for that second, leaving
    // the recording held.
    clock += 11s;  // a second past the maximum: the page would have finished it by now
    tasks.run_delayed();
    EXPECT_TRUE(held());
    EXPECT_EQ(tasks.delays(), std::vector<std::chrono::milliseconds>{1'000ms});

    // At 12 s the watch finishes the recording and schedules nothing more. The saved clip lasts
    // 12.0 s.
    clock += 1s;
    tasks.run_delayed();
    EXPECT_FALSE(held());
    EXPECT_TRUE(tasks.delays().empty());
    // Finished as Done finishes it: the border closed, the video saved, the
    // upload run started (it finds no network here).
    EXPECT_TRUE(shell.last_built("border")->close_requested());
    EXPECT_EQ(saved_videos().size(), 1u);
    Phase phase = app.state->phase.get();
    auto* failed = std::get_if<PhaseFailed>(&phase);
    ASSERT_TRUE(failed);
    EXPECT_DOUBLE_EQ(failed->clip.duration, 12.0);
    EXPECT_TRUE(toolbar_open());
}

TEST_F(SessionTest, TheMaximumWatchEndsWithItsRecording) {
    testing::FakeTasks tasks;
    watch_on_the_test_clock(tasks);
    open_overlay();
    ASSERT_TRUE(start_recording(app, monitor, region));
    // The restart happens at the same clock time, so both recordings started together and each has
    // its own 12 s watch.
    ASSERT_TRUE(restart_recording(app));
    EXPECT_EQ(tasks.delays().size(), 2u);

    clock += 5s;
    // At 5 s the first recording's watch finds its recording gone and ends. The second's
    // reschedules for 12 − 5 = 7 s.
    tasks.run_delayed();  // the first recording's watch ends; the second's looks again
    EXPECT_EQ(tasks.delays(), std::vector<std::chrono::milliseconds>{7'000ms});
    EXPECT_TRUE(held());

    // After the Cancel, the second watch finds no recording when it runs at 12 s, so it ends
    // without saving anything.
    ASSERT_TRUE(cancel_recording(app));
    clock += 7s;
    tasks.run_delayed();
    EXPECT_TRUE(tasks.delays().empty());
    EXPECT_TRUE(saved_videos().empty());
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(app.state->phase.get()));
}

TEST_F(SessionTest, DiscardOfAStoppedRecordingOnlyDeletesFiles) {
    fs::create_directories(dir / "vantrel");
    // A Recording with only a path has no session to stop, so discarding it just deletes the file.
    Recording rec;
    rec.path = dir / "vantrel" / "a.mp4";
    std::ofstream(rec.path) << "x";
    discard_recording(app, std::move(rec));
    EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace vantrel
