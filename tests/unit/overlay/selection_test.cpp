// From a dragged rectangle to a running recording: selection_done against
// the fake shell with fake capture, encoder and audio behind start_recording.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/windows.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_encoder.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_shell.h"
#include "recorder/session.h"
#include "recorder/session_testing.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Builds a monitor as the shell reports it, including the handle that the stored entry later
// carries as hmonitor.
MonitorInfo info(int32_t left, int32_t top, uint32_t w, uint32_t h, double scale, uint64_t handle) {
    MonitorInfo m;
    m.left = left;
    m.top = top;
    m.pixel_width = w;
    m.pixel_height = h;
    m.scale_factor = scale;
    m.handle = handle;
    return m;
}

// Each test gets its own directory, named by process and test, with tmp/vantrel created in advance
// so a test can check it stays empty. The second monitor, 640x480 at 320,0 with scale 1.5, holds
// the cursor. The selectors are opened here because selection_done needs the monitor list that
// opening stores.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vantrel-selection-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp" / "vantrel");
        folders = std::make_unique<testing::FakeFolders>(dir);
        app.shell = &shell;
        app.dialogs = &dialogs;
        app.state = std::make_unique<AppState>();
        app.folders = folders.get();
        app.capture = &capture;
        app.encoder = &encoders;
        app.audio = &audio;
        shell.set_monitors({info(0, 0, 320, 240, 1.0, 1), info(320, 0, 640, 480, 1.5, 2)});
        shell.set_cursor(Point{400, 100});
        ASSERT_TRUE(open_region_selector(app));
    }
    void TearDown() override {
        // Done before the directory is removed.
        app.state.reset();  // stops a held recording's threads
        fs::remove_all(dir);
    }

    // True only if both selectors have been asked to close; it does not wait for the queued closes
    // to run.
    bool selectors_closing() {
        for (const char* label : {"selector-0", "selector-1"}) {
            if (!shell.last_built(label)->close_requested()) return false;
        }
        return true;
    }

    fs::path dir;
    std::unique_ptr<testing::FakeFolders> folders;
    fakes::FakeShell shell;
    fakes::FakeDialogs dialogs;
    fakes::FakeCaptureLayer capture;
    fakes::FakeEncoderFactory encoders;
    fakes::FakeAudioLayer audio;
    App app;
};

TEST_F(SelectionTest, ARectangleStartsTheRecordingAndOpensTheOverlay) {
    // The camera is turned on with a non-ASCII name, so the overlay also opens the bubble with an
    // encoded URL.
    app.state->camera_settings.value.camera = true;
    app.state->camera_settings.value.camera_name = "Caméra";
    // Dragged from bottom-right to top-left on the second monitor.
    auto r = selection_done(app, {1, 500.5, 400.2, -401.4, -301});
    // Index 1 picks the second monitor. 500.5 rounds half away to 501 and -401.4 to -401, which
    // gives the 501 - 401 worked below.
    ASSERT_TRUE(r) << r.error();
    // A successful selection answers with a JSON null.
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(selectors_closing());

    Region region;
    {
        std::lock_guard lock(app.state->current_recording.mutex);
        ASSERT_TRUE(app.state->current_recording.value);
        region = app.state->current_recording.value->region;
        // The stored entry keeps the shell's handle 2 as hmonitor, next to the monitor's desktop
        // origin.
        EXPECT_EQ(app.state->current_recording.value->monitor_entry.left, 320);
        EXPECT_EQ(app.state->current_recording.value->monitor_entry.hmonitor, 2u);
    }
    // 501 - 401 = 100 .. 501; 400 - 301 = 99 .. 400; odd sizes rounded down.
    EXPECT_EQ(region.x, 100u);
    EXPECT_EQ(region.y, 99u);
    EXPECT_EQ(region.width, 400u);
    EXPECT_EQ(region.height, 300u);

    auto border = shell.last_built("border");
    ASSERT_TRUE(border);
    // At scale 1.5 the border width is round(4.5) = 5, so x is 320 + 100 - 5 and the width is 400
    // + 10.
    EXPECT_EQ(border->position()->x, 320 + 100 - 5);
    EXPECT_EQ(border->position()->y, 99 - 5);
    EXPECT_EQ(border->size()->width, 410u);

    // 399 + 126 + 12 > 480, 99 - 138 < 0: over the region's lower edge.
    auto toolbar = shell.last_built("toolbar");
    ASSERT_TRUE(toolbar);
    // The 900-wide toolbar centred on 100 + 200 would start at -150, so it is clamped to the
    // monitor's left edge.
    EXPECT_EQ(toolbar->position()->x, 320 + 0);
    EXPECT_EQ(toolbar->position()->y, 99 + 300 - 126 - 12);
    EXPECT_EQ(toolbar->size()->width, 900u);

    auto camera = shell.last_built("camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->options().url, "camera?device=Cam%C3%A9ra");
    // Bubble side 180 x 1.5 = 270 and margin 20 x 1.5 = 30, measured in from the region's right
    // edge.
    EXPECT_EQ(camera->position()->x, 320 + 100 + 400 - 270 - 30);

    // The selectors come first, from SetUp, then border, toolbar and bubble in that order.
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"selector-0", "selector-1", "border",
                                                                "toolbar", "camera"}));
}

TEST_F(SelectionTest, FailedStartClosesTheSelectorsAndSaysWhyInABox) {
    // The audio thread's start is made to fail once, inside start_recording.
    session_testing::fail_next_audio_thread_start();
    auto r = selection_done(app, {0, 10, 10, 100, 100});
    ASSERT_FALSE(r);
    // The answer carries the short error, while the box adds the system's error text after it.
    EXPECT_EQ(r.error(), "could not start the audio thread");
    EXPECT_TRUE(selectors_closing());
    EXPECT_FALSE(shell.last_built("border"));
    EXPECT_FALSE(shell.last_built("toolbar"));
    // The selector page shows nothing: the box tells the whole error.
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"The recording could not be started.\n\n"
                                                         "could not start the audio thread: "
                                                         "Resource temporarily unavailable"});
}

TEST_F(SelectionTest, WindowFailureAfterTheStartEndsTheRecording) {
    // No recording may run on without a toolbar to end it. (A build that
    // fails keeps failing: the toolbar, then the border before it.)
    for (const char* label : {"toolbar", "border"}) {
        SCOPED_TRACE(label);
        shell.fail_build(label);
        ASSERT_TRUE(open_region_selector(app));
        auto r = selection_done(app, {0, 10, 10, 100, 100});
        ASSERT_FALSE(r);
        // The answer names the window that failed first.
        EXPECT_EQ(r.error(), std::string("could not build ") + label);
        {
            std::lock_guard lock(app.state->current_recording.mutex);
            EXPECT_FALSE(app.state->current_recording.value);
        }
        // The failed start leaves no files behind in the temporary folder.
        EXPECT_TRUE(fs::is_empty(dir / "tmp" / "vantrel"));
        for (const char* opened : {"border", "toolbar"}) {
            // Whichever overlay windows were built must have been asked to close.
            if (auto w = shell.last_built(opened)) {
                EXPECT_TRUE(w->close_requested()) << opened;
            }
        }
        ASSERT_FALSE(dialogs.errors().empty());
        EXPECT_EQ(dialogs.errors().back(), std::string("The recording could not be started.\n\ncould not build ") + label);
        // Running the queued closes frees the labels, so the next pass builds new selectors and
        // overlay windows.
        shell.run_queued();
    }
    // One box per failed start.
    EXPECT_EQ(dialogs.errors().size(), 2u);
    // Nothing is held: the next trigger opens the selectors again.
    ASSERT_TRUE(open_region_selector(app));
    EXPECT_TRUE(shell.get_window("selector-0"));
}

TEST_F(SelectionTest, ASecondSelectionWhileOneRecordsIsRefused) {
    // The first selection starts a recording on monitor index 0, whose handle is 1.
    ASSERT_TRUE(selection_done(app, {0, 10, 10, 100, 100}));
    // The second is refused without starting capture again, and no message box reports it.
    auto second = selection_done(app, {1, 10, 10, 100, 100});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another recording is under way");
    EXPECT_EQ(capture.starts, 1);
    std::lock_guard lock(app.state->current_recording.mutex);
    ASSERT_TRUE(app.state->current_recording.value);
    EXPECT_EQ(app.state->current_recording.value->monitor_entry.hmonitor, 1u);
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(SelectionTest, BadSelectionsLeaveEverythingOpen) {
    // Monitor index 2 does not exist, x 310 leaves 10 pixels of the 320-wide first monitor, and
    // 15.4 rounds to a side of 15. Each is refused without closing the selectors or starting
    // capture.
    for (SelectionArgs args : {SelectionArgs{2, 0, 0, 100, 100}, SelectionArgs{0, 310, 0, 100, 100},
                               SelectionArgs{0, 0, 0, 15.4, 100}}) {
        ASSERT_FALSE(selection_done(app, args));
    }
    EXPECT_FALSE(selectors_closing());
    EXPECT_EQ(capture.starts, 0);
}

}  // namespace
}  // namespace vantrel
