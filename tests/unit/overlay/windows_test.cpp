// The overlay windows against a fake shell: opening the selectors, the
// checks of selection_done, the recording overlay, the camera bubble and the
// closers.

#include "app/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/placement.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_shell.h"

namespace vantrel {
namespace {

using fakes::FakeShell;
using fakes::FakeWindow;

// Builds a monitor as the shell reports it, with the handle that becomes hmonitor in the stored
// list.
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

// Builds a stored monitor entry directly, for tests that bypass the shell's monitor query.
MonitorEntry entry(int32_t left, int32_t top, uint32_t w, uint32_t h, double scale = 1.0) {
    MonitorEntry m;
    m.left = left;
    m.top = top;
    m.pixel_width = w;
    m.pixel_height = h;
    m.scale_factor = scale;
    return m;
}

// Only the shell and a fresh state are wired here; tests add monitors, a held recording or other
// services as they need them.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.shell = &shell;
        app.state = std::make_unique<AppState>();
    }

    // The second monitor lies right of the first and 100 pixels higher, with scale 1.25, so a
    // negative top and a fractional scale are carried through.
    void two_monitors() {
        shell.set_monitors({info(0, 0, 1920, 1080, 1.0, 1), info(1920, -100, 1280, 1024, 1.25, 2)});
    }

    // Puts a recording in state under its lock with only the monitor and region set. Nothing is
    // captured, but code that looks for a running recording finds one.
    void hold_recording(const MonitorEntry& m, const Region& r) {
        std::lock_guard lock(app.state->current_recording.mutex);
        auto& rec = app.state->current_recording.value.emplace();
        rec.monitor_entry = m;
        rec.region = r;
    }

    // Returns -1 when no window of that label was ever built, which tells it apart from a built
    // window that was never focused.
    int focus_of(const std::string& label) {
        auto w = shell.last_built(label);
        return w ? w->focus_count() : -1;
    }

    FakeShell shell;
    App app;
};

// ---- open_region_selector ----

TEST_F(WindowsTest, OneSelectorPerMonitorFocusOnTheCursorsMonitor) {
    two_monitors();
    // The cursor at 2000,500 lies on the second monitor, so only selector-1 should take focus.
    shell.set_cursor(Point{2000, 500});
    ASSERT_TRUE(open_region_selector(app));

    // Selectors are labelled by monitor index and load the selector page with m set to that index.
    ASSERT_EQ(shell.live_labels(), (std::vector<std::string>{"selector-0", "selector-1"}));
    for (int i = 0; i < 2; ++i) {
        auto w = shell.last_built("selector-" + std::to_string(i));
        const WindowOptions& o = w->options();
        EXPECT_EQ(o.url, "selector?m=" + std::to_string(i));
        EXPECT_EQ(o.title, "Vantrel");
        EXPECT_FALSE(o.visible);
        EXPECT_FALSE(o.decorations);
        EXPECT_FALSE(o.shadow);
        EXPECT_TRUE(o.transparent);
        EXPECT_TRUE(o.always_on_top);
        EXPECT_TRUE(o.skip_taskbar);
        EXPECT_FALSE(o.resizable);
        EXPECT_TRUE(o.focused);
        EXPECT_FALSE(o.logical_width.has_value());
        // Without a compositor the selector dims a picture of its screen.
        EXPECT_TRUE(o.screen_under);
        EXPECT_EQ(o.shape, WindowShape{});
        // Each selector is built hidden, passed to exclude once and then shown.
        EXPECT_EQ(w->exclude_calls(), 1);
        EXPECT_TRUE(w->shown());
    }
    auto second = shell.last_built("selector-1");
    // The selector covers its monitor exactly, at its desktop origin and physical size.
    EXPECT_EQ(second->position()->x, 1920);
    EXPECT_EQ(second->position()->y, -100);
    EXPECT_EQ(second->size()->width, 1280u);
    EXPECT_EQ(second->size()->height, 1024u);
    EXPECT_EQ(focus_of("selector-0"), 0);
    EXPECT_EQ(focus_of("selector-1"), 1);

    // Opening stores one entry per monitor, copying handle, scale, origin and size from the shell.
    const auto monitors = app.state->monitors.get();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1].hmonitor, 2u);
    EXPECT_EQ(monitors[1].scale_factor, 1.25);
    EXPECT_EQ(monitors[1].left, 1920);
    EXPECT_EQ(monitors[1].top, -100);
    EXPECT_EQ(monitors[1].pixel_width, 1280u);
    EXPECT_EQ(monitors[1].pixel_height, 1024u);

    // Excluded right after building, then placed, sized and shown.
    const auto j = shell.journal();
    // The first five journal lines all concern selector-0, so it is fully shown before selector-1
    // is built.
    const std::vector<std::string> first(j.begin(), j.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"build selector-0", "exclude selector-0",
                                               "position selector-0 0,0",
                                               "size selector-0 1920x1080", "show selector-0"}));
}

// An off-screen cursor and an unreadable one both fall back to monitor index 0. Each pass uses a
// fresh shell so it does not find the previous pass's selectors, and the fixture's shell is
// restored afterwards.
TEST_F(WindowsTest, CursorOutsideEveryMonitorOrUnreadableFocusesTheFirst) {
    for (std::optional<Point> cursor : {std::optional<Point>(Point{5000, 5000}),
                                        std::optional<Point>()}) {
        FakeShell fresh;
        app.shell = &fresh;
        fresh.set_monitors({info(0, 0, 1920, 1080, 1.0, 1), info(1920, 0, 1920, 1080, 1.0, 2)});
        fresh.set_cursor(cursor);
        ASSERT_TRUE(open_region_selector(app));
        EXPECT_EQ(fresh.last_built("selector-0")->focus_count(), 1);
        EXPECT_EQ(fresh.last_built("selector-1")->focus_count(), 0);
        app.shell = &shell;
    }
}

// With no monitors nothing is built, yet opening succeeds. The stale stored list is replaced by an
// empty one, so a later selection names an unknown monitor.
TEST_F(WindowsTest, NoMonitorEmptiesTheList) {
    app.state->monitors.set({entry(0, 0, 800, 600)});
    shell.set_monitors({});
    ASSERT_TRUE(open_region_selector(app));
    EXPECT_TRUE(shell.build_attempts().empty());
    EXPECT_TRUE(app.state->monitors.get().empty());
    auto r = selection_done(app, {0, 0, 0, 100, 100});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown monitor");
}

// selector-0 was built and stays open, but the stored list still holds the old 800x600 entry,
// because the new list is not stored when a build fails.
TEST_F(WindowsTest, FailingBuildKeepsTheOldMonitorList) {
    const std::vector<MonitorEntry> old = {entry(0, 0, 800, 600)};
    app.state->monitors.set(old);
    two_monitors();
    shell.fail_build("selector-1");
    auto r = open_region_selector(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "could not build selector-1");
    EXPECT_EQ(shell.live_labels(), (std::vector<std::string>{"selector-0"}));
    ASSERT_EQ(app.state->monitors.get().size(), 1u);
    EXPECT_EQ(app.state->monitors.get()[0].pixel_width, 800u);
}

// A failed show stops the loop before selector-1 is built, and the stored list stays as it was,
// here empty.
TEST_F(WindowsTest, FailingShowEndsTheOpening) {
    two_monitors();
    shell.fail_window_op("selector-0", "show");
    auto r = open_region_selector(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "show failed for selector-0");
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"selector-0"}));
    EXPECT_TRUE(app.state->monitors.get().empty());
}

// The shell's monitor error text is passed on, and no window is built.
TEST_F(WindowsTest, FailingMonitorQueryBuildsNothing) {
    shell.fail_monitors("no display");
    auto r = open_region_selector(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no display");
    EXPECT_TRUE(shell.build_attempts().empty());
}

// While a recording is held, and in the saving, uploading and failed phases, a trigger focuses the
// existing toolbar instead of opening selectors. Four triggers give four focus calls and no new
// builds.
TEST_F(WindowsTest, BusyFocusesTheToolbarInstead) {
    auto toolbar = shell.build_window({.label = "toolbar"});
    ASSERT_TRUE(toolbar);
    two_monitors();

    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 100, 100});
    ASSERT_TRUE(open_region_selector(app));
    // Clearing the recording leaves only the phase to make the app busy for the next triggers.
    app.state->current_recording.value.reset();

    for (Phase phase : {Phase(PhaseSaving{}), Phase(PhaseUploading{0.5}), Phase(PhaseFailed{})}) {
        set_phase(app, phase);
        ASSERT_TRUE(open_region_selector(app));
    }
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"toolbar"}));
    EXPECT_EQ(focus_of("toolbar"), 4);
}

// Busy with no toolbar to focus, the trigger succeeds and builds nothing.
TEST_F(WindowsTest, BusyWithoutToolbarDoesNothing) {
    two_monitors();
    set_phase(app, PhaseSaving{});
    ASSERT_TRUE(open_region_selector(app));
    EXPECT_TRUE(shell.build_attempts().empty());
}

TEST_F(WindowsTest, RepeatedTriggerKeepsTheOpenSelectors) {
    two_monitors();
    // The first trigger builds both selectors and focuses selector-0, under the cursor at 10,10.
    shell.set_cursor(Point{10, 10});
    ASSERT_TRUE(open_region_selector(app));
    shell.set_cursor(Point{2000, 10});
    // A second trigger with the cursor on the second monitor builds nothing and queues no close.
    // It focuses selector-1, leaving each focus count at 1.
    ASSERT_TRUE(open_region_selector(app));
    EXPECT_EQ(shell.build_attempts().size(), 2u);
    EXPECT_EQ(shell.queued(), 0u);
    EXPECT_EQ(focus_of("selector-0"), 1);
    EXPECT_EQ(focus_of("selector-1"), 1);

    // Readied once, while the selectors are open; let go of by the cancel.
    EXPECT_TRUE(app.state->readied_start.get());
    // After a cancel has run, the next trigger opens new selectors.
    ASSERT_TRUE(selection_cancel(app));
    // The cancel lets go of the readied start at once, while the selector closes stay queued until
    // run_queued.
    EXPECT_FALSE(app.state->readied_start.get());
    shell.run_queued();
    EXPECT_TRUE(shell.live_labels().empty());
    ASSERT_TRUE(open_region_selector(app));
    // Two more builds show that the closed selectors were replaced rather than reused.
    EXPECT_EQ(shell.build_attempts().size(), 4u);
    EXPECT_EQ(shell.live_labels(), (std::vector<std::string>{"selector-0", "selector-1"}));
}

// ---- selection_done ----

TEST_F(WindowsTest, SelectionDoneRefusesUnknownMonitors) {
    // Index 0 is unknown while the stored list is empty. 2 and UINT64_MAX lie past the two-entry
    // list set from the second pass on.
    for (uint64_t index : {uint64_t{0}, uint64_t{2}, UINT64_MAX}) {
        if (index > 0) app.state->monitors.set({entry(0, 0, 800, 600), entry(800, 0, 800, 600)});
        auto r = selection_done(app, {index, 0, 0, 100, 100});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "unknown monitor");
    }
}

TEST_F(WindowsTest, SelectionTooSmallLeavesTheSelectorsOpen) {
    // The second monitor is 1280 wide, so x 1270 leaves only 10 pixels.
    two_monitors();
    ASSERT_TRUE(open_region_selector(app));
    auto r = selection_done(app, {1, 1270, 0, 100, 100});  // 10 px left inside the monitor
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "selection too small");
    // A refused selection queues no close, so the same selectors stay for another drag.
    EXPECT_EQ(shell.queued(), 0u);
    EXPECT_EQ(shell.live_labels().size(), 2u);
}

// ---- the overlay after start_recording ----

TEST_F(WindowsTest, OverlayPlacesBorderAndToolbar) {
    // The monitor lies at 1920,0 with scale 1.5, so both origin and scale show in every placement.
    const MonitorEntry m = entry(1920, 0, 2560, 1440, 1.5);
    const Region region{100, 200, 1000, 600};
    ASSERT_TRUE(open_recording_overlay(app, m, region));

    auto border = shell.last_built("border");
    ASSERT_TRUE(border);
    EXPECT_EQ(border->options().url, "border");
    EXPECT_EQ(border->options().title, "Vantrel");
    // The border never takes focus and lets cursor events through, unlike the toolbar.
    EXPECT_FALSE(border->options().focused);
    EXPECT_FALSE(border->options().visible);
    EXPECT_TRUE(border->ignores_cursor());
    EXPECT_EQ(border->exclude_calls(), 1);
    // The border width is round(3 x 1.5) = 5 on each side, so x is 1920 + 100 - 5 and the width
    // 1000 + 10.
    EXPECT_EQ(border->position()->x, 1920 + 100 - 5);
    EXPECT_EQ(border->position()->y, 200 - 5);
    EXPECT_EQ(border->size()->width, 1010u);
    EXPECT_EQ(border->size()->height, 610u);
    EXPECT_TRUE(border->shown());
    // Its frame lies just outside the region: the shell makes the same
    // round(3 x 1.5) = 5 of it as the placement.
    EXPECT_EQ(border->options().shape, frame_shape(3));
    EXPECT_FALSE(border->options().screen_under);

    auto toolbar = shell.last_built("toolbar");
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->options().url, "toolbar");
    // The toolbar asks for 600x84 logical pixels, which at scale 1.5 matches the 900x126 physical
    // size below.
    EXPECT_EQ(toolbar->options().logical_width, 600.0);
    EXPECT_EQ(toolbar->options().logical_height, 84.0);
    EXPECT_TRUE(toolbar->options().focused);
    EXPECT_EQ(toolbar->exclude_calls(), 1);
    EXPECT_FALSE(toolbar->ignores_cursor());
    // Below fits, since 200 + 600 + 12 + 126 = 938 lies within 1440. x is 1920 + 100 + 500 - 450.
    EXPECT_EQ(toolbar->position()->x, 1920 + 100 + 500 - 450);
    EXPECT_EQ(toolbar->position()->y, 200 + 600 + 12);
    EXPECT_EQ(toolbar->size()->width, 900u);
    EXPECT_EQ(toolbar->size()->height, 126u);
    EXPECT_TRUE(toolbar->shown());
    // Neither overlay window asks for the picture of the screen under it that the selectors use.
    EXPECT_EQ(toolbar->options().shape, rounded_shape(0, 6));
    EXPECT_FALSE(toolbar->options().screen_under);

    // With the camera off, only border and toolbar are built, in that order.
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"border", "toolbar"}));
}

// The bubble opens only because the camera setting is on; the held recording gives it a region.
TEST_F(WindowsTest, OverlayOpensTheBubbleWhenTheCameraIsOn) {
    const MonitorEntry m = entry(0, 0, 1920, 1080, 1.5);
    const Region region{100, 100, 1000, 800};
    hold_recording(m, region);
    {
        std::lock_guard lock(app.state->camera_settings.mutex);
        app.state->camera_settings.value.camera = true;
        app.state->camera_settings.value.camera_name = "USB Cam (2)";
    }
    ASSERT_TRUE(open_recording_overlay(app, m, region));
    auto camera = shell.last_built("camera");
    ASSERT_TRUE(camera);
    // Space becomes %20 and the parentheses %28 and %29 in the encoded device name.
    EXPECT_EQ(camera->options().url, "camera?device=USB%20Cam%20%282%29");
    EXPECT_EQ(camera->options().title, "Vantrel camera");
    EXPECT_FALSE(camera->options().focused);
    // Unlike border and toolbar, the bubble is never passed to exclude.
    EXPECT_EQ(camera->exclude_calls(), 0);
    EXPECT_FALSE(camera->ignores_cursor());
    // Side 270 and margin 30 at scale 1.5, so x is 100 + 1000 - 300.
    EXPECT_EQ(camera->position()->x, 100 + 1000 - 270 - 30);
    EXPECT_EQ(camera->position()->y, 100 + 800 - 270 - 30);
    EXPECT_EQ(camera->size()->width, 270u);
    // The page's circle, 9 pixels in: a radius past half of every side.
    EXPECT_EQ(camera->options().shape.kind, WindowShape::Kind::Rounded);
    EXPECT_EQ(camera->options().shape.inset, 9);
    EXPECT_GE(camera->options().shape.radius, kBubbleSides[2] / 2);
    EXPECT_FALSE(camera->options().screen_under);
    EXPECT_TRUE(camera->shown());
}

// The border's cursor setting fails before the toolbar is built, so only the border appears.
TEST_F(WindowsTest, OverlayStopsAtTheFirstFailingWindow) {
    const MonitorEntry m = entry(0, 0, 1920, 1080);
    hold_recording(m, {0, 0, 640, 480});
    app.state->camera_settings.value.camera = true;

    shell.fail_window_op("border", "set_ignore_cursor_events");
    auto r = open_recording_overlay(app, m, {0, 0, 640, 480});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "set_ignore_cursor_events failed for border");
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"border"}));

    // A fresh shell lets the second case build the border again; there the toolbar is built and
    // its show fails.
    FakeShell second;
    app.shell = &second;
    second.fail_window_op("toolbar", "show");
    r = open_recording_overlay(app, m, {0, 0, 640, 480});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "show failed for toolbar");
    EXPECT_EQ(second.build_attempts(), (std::vector<std::string>{"border", "toolbar"}));
    app.shell = &shell;
}

// A bubble that cannot be built does not fail the overlay.
TEST_F(WindowsTest, FailingBubbleIsDroppedByTheOverlay) {
    const MonitorEntry m = entry(0, 0, 1920, 1080);
    hold_recording(m, {0, 0, 640, 480});
    app.state->camera_settings.value.camera = true;
    shell.fail_build("camera");
    EXPECT_TRUE(open_recording_overlay(app, m, {0, 0, 640, 480}));
}

// ---- camera bubble ----

TEST_F(WindowsTest, OpenCameraWindowNeedsARecordingAndOnlyOnce) {
    // Without a recording the call succeeds and builds nothing.
    ASSERT_TRUE(open_camera_window(app));
    EXPECT_TRUE(shell.build_attempts().empty());

    hold_recording(entry(10, 20, 1920, 1080), {100, 100, 150, 100});
    ASSERT_TRUE(open_camera_window(app));
    // A second call while the bubble exists builds no second one.
    ASSERT_TRUE(open_camera_window(app));
    EXPECT_EQ(shell.build_attempts(), (std::vector<std::string>{"camera"}));
    auto camera = shell.last_built("camera");
    // No camera name is set, so the device value is empty.
    EXPECT_EQ(camera->options().url, "camera?device=");
    // Larger than the region: the region's top-left corner.
    EXPECT_EQ(camera->position()->x, 110);
    EXPECT_EQ(camera->position()->y, 120);
}

// Called directly, the thread body runs on the test thread and opens the bubble for the held
// recording.
TEST_F(WindowsTest, CameraWindowThreadOpensTheBubble) {
    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    camera_window_thread(app);
    EXPECT_TRUE(shell.last_built("camera"));
}

TEST_F(WindowsTest, CameraResizeCyclesAndKeepsTheCorner) {
    // Without a bubble the resize still succeeds and leaves size index 0.
    EXPECT_TRUE(camera_resize(app));
    EXPECT_EQ(app.state->camera_settings.get().camera_size, 0u);

    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    ASSERT_TRUE(open_camera_window(app));
    auto camera = shell.last_built("camera");
    // At index 0 the side is 180 and the margin 20, so 1000 - 180 - 20 = 800 and the corner is at
    // 980.
    ASSERT_EQ(camera->position()->x, 800);

    // Each resize moves to the next side, 240, then 320, then wraps to 180. The fourth step ends
    // on 240, index 1.
    const uint32_t sides[] = {240, 320, 180, 240};
    for (uint32_t side : sides) {
        SCOPED_TRACE(side);
        ASSERT_TRUE(camera_resize(app));
        EXPECT_EQ(camera->size()->width, side);
        EXPECT_EQ(camera->size()->height, side);
        // Position plus side stays 980, so the bottom-right corner never moves.
        EXPECT_EQ(camera->position()->x + int32_t(side), 980);
        EXPECT_EQ(camera->position()->y + int32_t(side), 980);
    }
    EXPECT_EQ(app.state->camera_settings.get().camera_size, 1u);

    // A later bubble starts at the last chosen size.
    camera->request_close();
    // Running the queue frees the camera label so a new bubble can be built.
    shell.run_queued();
    ASSERT_TRUE(open_camera_window(app));
    EXPECT_EQ(shell.last_built("camera")->size()->width, 240u);
}

// The new side uses the window's own scale, 1.5, not the monitor's 1.0: 240 x 1.5 = 360.
TEST_F(WindowsTest, CameraResizeUsesTheWindowsScale) {
    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    ASSERT_TRUE(open_camera_window(app));
    auto camera = shell.last_built("camera");
    camera->set_scale(1.5);
    ASSERT_TRUE(camera_resize(app));
    EXPECT_EQ(camera->size()->width, 360u);
}

// When the size query fails, its error text is returned, and the saved index has moved on to 1.
TEST_F(WindowsTest, CameraResizeFailingQueryAnswersItsText) {
    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    shell.fail_window_op("camera", "outer_size");
    ASSERT_TRUE(open_camera_window(app));
    auto r = camera_resize(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "outer_size failed");
    EXPECT_EQ(app.state->camera_settings.get().camera_size, 1u);
}

// With no recording, toggling returns the new value and writes it to the preferences file, but
// builds nothing.
TEST_F(WindowsTest, ToggleCameraWithoutRecordingSavesAndOpensNothing) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vantrel-toggle-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    testing::FakeFolders folders(dir);
    app.folders = &folders;
    // True when the saved preferences contain the camera turned on.
    auto saved_camera = [&] {
        std::ifstream in(dir / "data" / "com.vantrel.app" / "prefs.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"camera\":true") != std::string::npos;
    };

    auto r = toggle_camera(app);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, true);
    EXPECT_TRUE(app.state->camera_settings.get().camera);
    EXPECT_TRUE(saved_camera());
    EXPECT_TRUE(shell.build_attempts().empty());
    r = toggle_camera(app);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, false);
    EXPECT_FALSE(saved_camera());
    fs::remove_all(dir);
}

// With a recording, turning on builds the bubble and turning off asks it to close.
TEST_F(WindowsTest, ToggleCameraOpensAndClosesTheBubble) {
    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    ASSERT_EQ(*toggle_camera(app), true);
    auto camera = shell.last_built("camera");
    ASSERT_TRUE(camera);
    ASSERT_EQ(*toggle_camera(app), false);
    EXPECT_TRUE(camera->close_requested());
}

// A failed bubble build is reported, yet the camera setting stays on.
TEST_F(WindowsTest, ToggleCameraFailingBubbleKeepsTheCameraOn) {
    hold_recording(entry(0, 0, 1920, 1080), {0, 0, 1000, 1000});
    shell.fail_build("camera");
    auto r = toggle_camera(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not build camera");
    EXPECT_TRUE(app.state->camera_settings.get().camera);
}

// ---- closers ----

TEST_F(WindowsTest, ClosersRequestOnlyTheirWindowsInOrder) {
    // A plain "selector" label is not a selector window. Camera and border are built in an order
    // unlike the closing order.
    for (const char* label : {"camera", "selector-0", "selector", "border", "selector-12", "toolbar"}) {
        ASSERT_TRUE(shell.build_window({.label = label}));
    }
    // The selector closer takes labels beginning with selector- in build order. The overlay closer
    // then asks toolbar, border and camera in that fixed order.
    close_selector_windows(app);
    close_overlay_windows(app);
    std::vector<std::string> requests;
    for (const auto& line : shell.journal()) {
        // 14 is the length of "close-request ", so the rest is the label.
        if (line.starts_with("close-request ")) requests.push_back(line.substr(14));
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"selector-0", "selector-12", "toolbar", "border",
                                                  "camera"}));
    // Queued, not carried out yet.
    EXPECT_EQ(shell.live_labels().size(), 6u);
    // Once the queue runs, only the plain "selector" window remains.
    shell.run_queued();
    EXPECT_EQ(shell.live_labels(), (std::vector<std::string>{"selector"}));
    // Missing windows are skipped.
    close_overlay_windows(app);
    close_camera_window(app);
    // Closing windows that no longer exist queues nothing.
    EXPECT_EQ(shell.queued(), 0u);
}

}  // namespace
}  // namespace vantrel
