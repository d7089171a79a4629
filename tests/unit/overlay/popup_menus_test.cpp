// The toolbar's popup menus with fake device lists, and the handling of
// their choices, stale indices included.

#include "app/popup_menus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/windows.h"
#include "config/context.h"
#include "fakes/fake_devices.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_launcher.h"
#include "fakes/fake_shell.h"

namespace vantrel {
namespace {

using fakes::FakeDeviceLists;
using fakes::FakeShell;

// A flat copy of a menu item with defaulted equality, so a whole shown menu compares against an
// expected list in one check.
struct Item {
    MenuItem::Kind kind;
    std::string id;
    std::string text;
    bool enabled;
    bool checked;
    bool operator==(const Item&) const = default;
};

// Copies the item fields in menu order; a separator keeps its empty id and text.
std::vector<Item> items(const Menu& menu) {
    std::vector<Item> out;
    for (const auto& m : menu) out.push_back({m.kind, m.id, m.text, m.enabled, m.checked});
    return out;
}

// Short names for the item kinds used in the expected menus.
constexpr auto Check = MenuItem::Kind::Check;
constexpr auto Normal = MenuItem::Kind::Normal;
constexpr auto Sep = MenuItem::Kind::Separator;

// Wires a fake shell and fake device lists into App with a fresh state and a built context. It
// records, instead of running, the delayed bubble openings that choices hand off.
class PopupMenusTest : public ::testing::Test {
protected:
    // A failed context build stops the fixture before a test runs against a half-filled App.
    void SetUp() override {
        app.shell = &shell;
        app.devices = &devices;
        app.state = std::make_unique<AppState>();
        auto built = build_app_context(AssetTableDescriptor{});
        ASSERT_TRUE(built) << built.error().message;
        context = std::move(*built);
        app.context = context.get();
        // Microphones are listed as id and label pairs: menus show the label while state keeps the
        // id. Cameras are listed by name alone.
        devices.set_microphones({{"alsa_input.usb-headset", "USB Headset"},
                                 {"alsa_input.pci-analog", "Built-in Audio"}});
        devices.set_cameras({"Integrated Camera", "USB Cam"});
    }

    // The last popup must have gone to the toolbar window. With no popup at all the helper returns
    // an empty list after the failed expectation.
    std::vector<Item> last_popup() {
        auto popups = shell.popups();
        EXPECT_FALSE(popups.empty());
        if (popups.empty()) return {};
        EXPECT_EQ(popups.back().window_label, "toolbar");
        return items(popups.back().menu);
    }

    // Runs the delayed bubble opening when the test says so.
    void choose(const std::string& id) {
        // The spawner only collects each task in started. A test runs it later, after the shell's
        // queued closes, or on another thread.
        handle_popup_menu_event(app, id, [this](std::function<void()> fn) {
            started.push_back(std::move(fn));
        });
    }

    FakeShell shell;
    FakeDeviceLists devices;
    std::unique_ptr<AppContext> context;
    App app;
    // Tasks handed off by choose, in order; their count tells whether a choice asked for a bubble
    // reopening.
    std::vector<std::function<void()>> started;
};

// Only ASCII decimal digits after at most one leading plus are accepted. Leading zeros are fine,
// and 18446744073709551615 is the largest value; one more overflows to nullopt. A sign alone, a
// minus, a doubled plus, spaces on either side, letters and a non-ASCII digit are all refused.
TEST(ParseMenuIndex, Table) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"+1", 1},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"default", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_menu_index(c.text), c.value);
    }
}

// With no device chosen, the default entry is checked. Device entries carry their position as id,
// mic:0 and mic:1. Showing the menu stores the device ids in the same order, and later choices
// resolve against that list.
TEST_F(PopupMenusTest, MicMenuWithTheDefaultChosen) {
    ASSERT_TRUE(mic_menu(app));
    EXPECT_EQ(last_popup(), (std::vector<Item>{
                                {Check, "mic:default", "System default microphone", true, true},
                                {Sep, "", "", true, false},
                                {Check, "mic:0", "USB Headset", true, false},
                                {Check, "mic:1", "Built-in Audio", true, false},
                            }));
    EXPECT_EQ(app.state->microphones.get(),
              (std::vector<std::string>{"alsa_input.usb-headset", "alsa_input.pci-analog"}));
}

// The check follows the stored device id. An id that no device has leaves every entry unchecked,
// the default included.
TEST_F(PopupMenusTest, MicMenuChecksTheChosenDeviceOrNone) {
    app.state->mic_device->set("alsa_input.pci-analog");
    ASSERT_TRUE(mic_menu(app));
    auto menu = last_popup();
    EXPECT_FALSE(menu[0].checked);
    EXPECT_FALSE(menu[2].checked);
    EXPECT_TRUE(menu[3].checked);

    app.state->mic_device->set("gone");
    ASSERT_TRUE(mic_menu(app));
    for (const auto& item : last_popup()) EXPECT_FALSE(item.checked) << item.id;
}

// Without devices only the default entry and the separator remain, and the stored list is cleared
// to match. A null device source gives the same two entries.
TEST_F(PopupMenusTest, MicMenuWithoutDevices) {
    devices.set_microphones({});
    app.state->microphones.set({"old"});
    ASSERT_TRUE(mic_menu(app));
    EXPECT_EQ(last_popup().size(), 2u);
    EXPECT_TRUE(app.state->microphones.get().empty());

    app.devices = nullptr;
    ASSERT_TRUE(mic_menu(app));
    EXPECT_EQ(last_popup().size(), 2u);
}

// Choosing an index stores that device's id and turns the microphone on. The plus sign parses as
// in parse_menu_index, so mic:+0 is the headset.
TEST_F(PopupMenusTest, ChoosingAMicrophone) {
    ASSERT_TRUE(mic_menu(app));
    ASSERT_FALSE(app.state->mic->load());
    choose("mic:1");
    EXPECT_EQ(app.state->mic_device->get(), "alsa_input.pci-analog");
    EXPECT_TRUE(app.state->mic->load());

    app.state->mic->store(false);
    choose("mic:+0");
    EXPECT_EQ(app.state->mic_device->get(), "alsa_input.usb-headset");
    EXPECT_TRUE(app.state->mic->load());

    // Out of range, not an index, or the default item: the default microphone.
    for (const char* id : {"mic:7", "mic:-1", "mic:x", "mic:", "mic:default"}) {
        SCOPED_TRACE(id);
        app.state->mic_device->set("alsa_input.usb-headset");
        app.state->mic->store(false);
        choose(id);
        EXPECT_EQ(app.state->mic_device->get(), std::nullopt);
        // Even the fallback to the default turns the microphone on.
        EXPECT_TRUE(app.state->mic->load());
    }
}

// The index goes through the list stored by the newest menu. So mic:0 from the older menu now
// names Built-in Audio, and mic:1 is out of range and falls back to the default.
TEST_F(PopupMenusTest, StaleMicIndexResolvesAgainstTheCurrentList) {
    ASSERT_TRUE(mic_menu(app));
    devices.set_microphones({{"alsa_input.pci-analog", "Built-in Audio"}});
    ASSERT_TRUE(mic_menu(app));
    choose("mic:0");  // chosen from the older menu, where 0 was the headset
    EXPECT_EQ(app.state->mic_device->get(), "alsa_input.pci-analog");
    choose("mic:1");
    EXPECT_EQ(app.state->mic_device->get(), std::nullopt);
}

// With the state's initial settings the first camera is checked. Afterwards the check follows the
// saved name, and an unknown name checks nothing. Matching is by name, so two cameras of the same
// name are both checked.
TEST_F(PopupMenusTest, CameraMenuCheckMarks) {
    ASSERT_TRUE(camera_menu(app));
    EXPECT_EQ(last_popup(), (std::vector<Item>{
                                {Check, "cam:0", "Integrated Camera", true, true},
                                {Check, "cam:1", "USB Cam", true, false},
                            }));
    EXPECT_EQ(app.state->cameras.get(), (std::vector<std::string>{"Integrated Camera", "USB Cam"}));

    app.state->camera_settings.value.camera_name = "USB Cam";
    ASSERT_TRUE(camera_menu(app));
    auto menu = last_popup();
    EXPECT_FALSE(menu[0].checked);
    EXPECT_TRUE(menu[1].checked);

    app.state->camera_settings.value.camera_name = "Unplugged";
    ASSERT_TRUE(camera_menu(app));
    for (const auto& item : last_popup()) EXPECT_FALSE(item.checked);

    devices.set_cameras({"Twin", "Twin"});
    app.state->camera_settings.value.camera_name = "Twin";
    ASSERT_TRUE(camera_menu(app));
    for (const auto& item : last_popup()) EXPECT_TRUE(item.checked);
}

// An empty list gives one disabled "No camera found" entry and clears the stored list. After that,
// even cam:0 from the older menu finds nothing.
TEST_F(PopupMenusTest, CameraMenuWithoutCameras) {
    ASSERT_TRUE(camera_menu(app));  // an older menu with two cameras
    devices.set_cameras({});
    ASSERT_TRUE(camera_menu(app));
    EXPECT_EQ(last_popup(),
              (std::vector<Item>{{Normal, "cam:none", "No camera found", false, false}}));
    EXPECT_TRUE(app.state->cameras.get().empty());

    const CameraSettings before = app.state->camera_settings.get();
    // None of these choices turns the camera on, changes the saved name or hands off a bubble
    // opening.
    for (const char* id : {"cam:0", "cam:none", "cam:+", "cam:"}) choose(id);
    EXPECT_FALSE(app.state->camera_settings.get().camera);
    EXPECT_EQ(app.state->camera_settings.get().camera_name, before.camera_name);
    EXPECT_TRUE(started.empty());
}

TEST_F(PopupMenusTest, ChoosingACameraReopensTheBubble) {
    {
        // The recording is placed by hand, with no capture running, so the bubble has a region to
        // sit in.
        std::lock_guard lock(app.state->current_recording.mutex);
        auto& rec = app.state->current_recording.value.emplace();
        rec.monitor_entry.pixel_width = 1920;
        rec.monitor_entry.pixel_height = 1080;
        rec.region = {0, 0, 1000, 1000};
    }
    ASSERT_TRUE(open_camera_window(app));
    auto old_bubble = shell.last_built("camera");
    ASSERT_TRUE(camera_menu(app));

    // Choosing a camera saves it, turns the camera on, asks the old bubble to close and hands off
    // exactly one delayed opening.
    choose("cam:1");
    const CameraSettings s = app.state->camera_settings.get();
    EXPECT_TRUE(s.camera);
    EXPECT_EQ(s.camera_name, "USB Cam");
    EXPECT_TRUE(old_bubble->close_requested());
    ASSERT_EQ(started.size(), 1u);

    shell.run_queued();  // the close runs before the delayed opening
    // With the close done, the camera label is free, so the task builds a new bubble whose URL
    // names the chosen camera.
    started[0]();
    auto bubble = shell.last_built("camera");
    ASSERT_NE(bubble, old_bubble);
    EXPECT_EQ(bubble->options().url, "camera?device=USB%20Cam");

    // The same camera again still closes and reopens.
    choose("cam:1");
    EXPECT_TRUE(bubble->close_requested());
    EXPECT_EQ(started.size(), 2u);
}

// Without a recording the choice is still saved and an opening is still handed off.
TEST_F(PopupMenusTest, ChoosingACameraWithoutRecordingOnlySaves) {
    ASSERT_TRUE(camera_menu(app));
    choose("cam:0");
    EXPECT_EQ(app.state->camera_settings.get().camera_name, "Integrated Camera");
    EXPECT_TRUE(app.state->camera_settings.get().camera);
    ASSERT_EQ(started.size(), 1u);
    // The delayed opening on a thread of its own finds no recording.
    std::thread t(started[0]);
    // Joining first means the task has finished before the shell is checked.
    t.join();
    EXPECT_TRUE(shell.build_attempts().empty());
}

// The version entry is disabled; only the folder entry acts.
TEST_F(PopupMenusTest, SettingsMenu) {
    ASSERT_TRUE(settings_menu(app));
    EXPECT_EQ(last_popup(), (std::vector<Item>{
                                {Normal, "settings:folder", "Open recordings folder", true, false},
                                {Sep, "", "", true, false},
                                {Normal, "version", "Vantrel 0.3.0", false, false},
                            }));
}

// Each menu command returns the shell's popup error text unchanged. The stored device lists keep
// their old values when the popup fails.
TEST_F(PopupMenusTest, FailingPopupChangesNothing) {
    app.state->microphones.set({"kept"});
    app.state->cameras.set({"kept cam"});
    shell.fail_popups("no menu today");
    for (auto* command : {&mic_menu, &camera_menu, &settings_menu}) {
        auto r = (*command)(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "no menu today");
    }
    EXPECT_EQ(app.state->microphones.get(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(app.state->cameras.get(), (std::vector<std::string>{"kept cam"}));
}

// Only the exact, case-sensitive prefixes mic: and cam: and the whole id settings:folder act.
// Anything else, including mic or cam without a colon, changes nothing and hands off no task.
TEST_F(PopupMenusTest, ForeignIdsAreIgnored) {
    ASSERT_TRUE(mic_menu(app));
    ASSERT_TRUE(camera_menu(app));
    app.state->mic_device->set("alsa_input.usb-headset");
    for (const char* id : {"record", "quit", "folder", "tray:copy-last", "recent:0", "mic", "cam",
                           "MIC:0", "version", "settings:folderx", ""}) {
        choose(id);
    }
    EXPECT_EQ(app.state->mic_device->get(), "alsa_input.usb-headset");
    EXPECT_FALSE(app.state->mic->load());
    EXPECT_FALSE(app.state->camera_settings.get().camera);
    EXPECT_TRUE(started.empty());
}

TEST_F(PopupMenusTest, ChoicesAreSavedAndTheSettingsItemOpensTheFolder) {
    namespace fs = std::filesystem;
    // The directory name carries the process id, so concurrent runs do not share files. It is
    // removed before and after the test.
    const fs::path dir = fs::temp_directory_path() / ("vantrel-popup-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    testing::FakeFolders folders(dir);
    fakes::FakeLauncher launcher;
    app.folders = &folders;
    app.launcher = &launcher;
    // Reads back the preferences file that the fake folders place under data/com.vantrel.app.
    auto saved = [&] {
        std::ifstream in(dir / "data" / "com.vantrel.app" / "prefs.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    // Each choice rewrites the whole preferences object, so the microphone choice is still there
    // after the camera choice.
    ASSERT_TRUE(mic_menu(app));
    choose("mic:0");
    EXPECT_EQ(saved(),
              R"({"system_audio":true,"mic":true,"mic_device":"alsa_input.usb-headset","camera":false,"camera_name":null})");
    ASSERT_TRUE(camera_menu(app));
    choose("cam:1");
    EXPECT_EQ(saved(),
              R"({"system_audio":true,"mic":true,"mic_device":"alsa_input.usb-headset","camera":true,"camera_name":"USB Cam"})");

    // The folder item opens Videos/Vantrel under the fake root through the launcher.
    choose("settings:folder");
    EXPECT_EQ(launcher.opened(), (std::vector<fs::path>{dir / "Videos" / "Vantrel"}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
