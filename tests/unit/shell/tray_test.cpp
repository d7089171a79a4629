// The tray menu, its handlers and the recent-clip labels, against fakes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>

#include "app/popup_menus.h"
#include "app/run.h"
#include "app/tray.h"
#include "core/app.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_launcher.h"
#include "fakes/fake_shell.h"
#include "history/history.h"
#include "unit/core/temp_dir.h"

namespace vantrel {
namespace {

// With every test in UTC, the date part of each label follows from the timestamp alone.
class UtcZone : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// Registration runs during static initialisation, before any test, and gtest takes ownership of
// the environment.
const auto* utc_zone = ::testing::AddGlobalTestEnvironment(new UtcZone);

struct DurationCase {
    double duration;
    const char* prefix;
};

class RecentLabelDuration : public ::testing::TestWithParam<DurationCase> {};

// Every case uses the same timestamp, so only the "M:SS" prefix differs.
TEST_P(RecentLabelDuration, RoundsHalvesAwayFromZero) {
    const auto& c = GetParam();
    std::string label = recent_clip_label(c.duration, 1700000000);
    EXPECT_EQ(label, std::string(c.prefix) + " clip \u00b7 Nov 14, 10:13 PM");
}

// 59.5 rounds to 60 and shows "1:00" while 59.4 shows "0:59"; negative values, -0.4 and NaN show
// "0:00"; minutes have no hour field and no limit, so 600000 s is "10000:00".
INSTANTIATE_TEST_SUITE_P(
    Durations, RecentLabelDuration,
    ::testing::Values(DurationCase{65.4, "1:05"}, DurationCase{59.4, "0:59"},
                      DurationCase{59.5, "1:00"}, DurationCase{3599.4, "59:59"},
                      DurationCase{3600, "60:00"}, DurationCase{-3, "0:00"},
                      DurationCase{std::nan(""), "0:00"}, DurationCase{0.5, "0:01"},
                      DurationCase{-0.4, "0:00"}, DurationCase{600000, "10000:00"}));

// Values past the uint64 range, infinity included, saturate at its maximum.
TEST(RecentLabel, HugeDurationsSaturate) {
    EXPECT_EQ(rounded_clip_seconds(1e30), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(rounded_clip_seconds(std::numeric_limits<double>::infinity()),
              std::numeric_limits<uint64_t>::max());
    // 2^64 - 2048 is the largest double below 2^64 and converts exactly.
    EXPECT_EQ(rounded_clip_seconds(18446744073709549568.0), 18446744073709549568ull);
    // 2^64 - 1 seconds: 307445734561825860 minutes and 15 seconds.
    EXPECT_EQ(recent_clip_label(1e30, 0).substr(0, 21), "307445734561825860:15");
}

TEST(RecentLabel, DatesInLocalTime) {
    // Hour 0 shows as 12 AM, noon plus five minutes as 12:05 PM, hours take no leading zero, and a
    // negative timestamp gives the day before the epoch.
    EXPECT_EQ(recent_clip_label(1, 0), "0:01 clip \u00b7 Jan 1, 12:00 AM");
    EXPECT_EQ(recent_clip_label(1, 43200 + 5 * 60), "0:01 clip \u00b7 Jan 1, 12:05 PM");
    EXPECT_EQ(recent_clip_label(1, 1709651220), "0:01 clip \u00b7 Mar 5, 3:07 PM");
    EXPECT_EQ(recent_clip_label(1, -1), "0:01 clip \u00b7 Dec 31, 11:59 PM");
}

TEST(RecentLabel, YearsOutOfRangeLeaveTheDateEmpty) {
    // 262143-01-01 UTC and later, and far before -262143.
    EXPECT_EQ(recent_clip_label(1, 8210266876800), "0:01 clip \u00b7 ");
    EXPECT_EQ(recent_clip_label(1, std::numeric_limits<int64_t>::max()), "0:01 clip \u00b7 ");
    EXPECT_EQ(recent_clip_label(1, std::numeric_limits<int64_t>::min()), "0:01 clip \u00b7 ");
    // The last day of 262142 still has a date.
    EXPECT_NE(recent_clip_label(1, 8210266876800 - 86400), "0:01 clip \u00b7 ");
}

struct IndexCase {
    const char* suffix;
    std::optional<uint64_t> index;
};

class IndexSuffix : public ::testing::TestWithParam<IndexCase> {};

// One optional "+", then digits with any leading zeros, up to the full uint64 range; a sign "-",
// spaces, a bare "+", an empty text and any value past 2^64 - 1 give no index.
TEST_P(IndexSuffix, OnlyOptionalPlusAndDigits) {
    EXPECT_EQ(parse_menu_index(GetParam().suffix), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexSuffix,
    ::testing::Values(IndexCase{"3", 3}, IndexCase{"+3", 3}, IndexCase{"03", 3},
                      IndexCase{"+0003", 3}, IndexCase{"0", 0},
                      IndexCase{"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                      IndexCase{"3x", std::nullopt}, IndexCase{"-1", std::nullopt},
                      IndexCase{"", std::nullopt}, IndexCase{"+", std::nullopt},
                      IndexCase{"-", std::nullopt}, IndexCase{"++3", std::nullopt},
                      IndexCase{" 3", std::nullopt}, IndexCase{"3 ", std::nullopt},
                      IndexCase{"18446744073709551616", std::nullopt},
                      IndexCase{"99999999999999999999999", std::nullopt}));

// An App over fakes, with a history of `entries` clips.
struct TrayFixture : ::testing::Test {
    // Members are built in order of declaration, so `dir` must come before `folders`, which is
    // built from its path.
    testing::TempDir dir;
    testing::FakeFolders folders{dir.path()};
    fakes::FakeShell shell;
    fakes::FakeClipboard clipboard;
    fakes::FakeLauncher launcher;
    fakes::FakeAutostart autostart;
    App app;

    // The App holds pointers to the fakes, and the fixture owns them for the whole test.
    TrayFixture() {
        app.shell = &shell;
        app.folders = &folders;
        app.clipboard = &clipboard;
        app.launcher = &launcher;
        app.autostart = &autostart;
        app.state = std::make_unique<AppState>();
    }

    void write_history(size_t entries) {
        std::vector<Entry> list;
        for (size_t i = 0; i < entries; ++i) {
            // Entry i has link .../c/i, a time i minutes before 1700000000 and a length of 10 + i
            // seconds, so entry 0 is the newest.
            list.push_back(Entry{"https://share.example/c/" + std::to_string(i),
                                 1700000000 - static_cast<int64_t>(i) * 60, 10.0 + i});
        }
        auto path = history_path(app);
        ASSERT_TRUE(path);
        // The history folder is created here before the file is written.
        std::filesystem::create_directories(path->parent_path());
        ASSERT_TRUE(write_history_file(*path, list));
    }

    // The tray is registered under id "main", so handlers that rebuild the menu can be checked
    // through shell.tray_menu("main"); clicks are ignored.
    void install_tray() {
        auto menu = build_tray_menu(app);
        ASSERT_TRUE(menu);
        TrayIconOptions options;
        options.id = "main";
        options.menu = *menu;
        ASSERT_TRUE(shell.create_tray_icon(options, [](TrayClick) {}));
    }
};

std::vector<std::string> ids(const Menu& menu) {
    std::vector<std::string> out;
    // Only the top level is listed, with "-" for each separator.
    for (const auto& item : menu) out.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.id);
    return out;
}

TEST_F(TrayFixture, MenuWithoutHistory) {
    auto menu = build_tray_menu(app);
    ASSERT_TRUE(menu);
    // Separators sit at indexes 3 and 7; without history "Copy last link" and the empty "Recent
    // clips" submenu are disabled.
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"record", "tray:copy-last", "tray:recent", "-",
                                                     "folder", "tray:autostart", "tray:update", "-",
                                                     "quit"}));
    const Menu& m = *menu;
    EXPECT_EQ(m[0].text, "Record a region\tCtrl+Shift+5");
    EXPECT_EQ(m[1].text, "Copy last link");
    EXPECT_EQ(m[2].text, "Recent clips");
    EXPECT_EQ(m[4].text, "Open recordings folder");
    EXPECT_EQ(m[5].text, "Start at login");
    EXPECT_EQ(m[6].text, "Check for updates");
    EXPECT_EQ(m[8].text, "Quit Vantrel");
    EXPECT_FALSE(m[1].enabled);
    EXPECT_FALSE(m[2].enabled);
    EXPECT_EQ(m[2].kind, MenuItem::Kind::Submenu);
    EXPECT_TRUE(m[2].children.empty());
    EXPECT_EQ(m[5].kind, MenuItem::Kind::Check);
    EXPECT_FALSE(m[5].checked);
    for (size_t i : {0u, 4u, 5u, 6u, 8u}) EXPECT_TRUE(m[i].enabled) << i;
}

TEST_F(TrayFixture, MenuWithTenClips) {
    write_history(10);
    autostart.set_enabled(true);
    auto menu = build_tray_menu(app);
    ASSERT_TRUE(menu);
    const Menu& m = *menu;
    EXPECT_TRUE(m[1].enabled);
    EXPECT_TRUE(m[2].enabled);
    ASSERT_EQ(m[2].children.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        // Children are numbered from 0, newest first: child 0 is entry 0 (10 s) and child 9 is
        // entry 9 (19 s, nine minutes older).
        EXPECT_EQ(m[2].children[i].id, "recent:" + std::to_string(i));
        EXPECT_TRUE(m[2].children[i].enabled);
    }
    EXPECT_EQ(m[2].children[0].text, "0:10 clip \u00b7 Nov 14, 10:13 PM");
    EXPECT_EQ(m[2].children[9].text, "0:19 clip \u00b7 Nov 14, 10:04 PM");
    EXPECT_TRUE(m[5].checked);
}

// When the autostart query fails the item shows unchecked, and toggling it then turns autostart
// on.
TEST_F(TrayFixture, AutostartQuestionFailingCountsAsOff) {
    autostart.set_query_fails(true);
    auto menu = build_tray_menu(app);
    ASSERT_TRUE(menu);
    EXPECT_FALSE((*menu)[5].checked);
    install_tray();
    on_tray_menu_event(app, "tray:autostart");
    // The query has to work again before the fake's state can be read.
    autostart.set_query_fails(false);
    EXPECT_TRUE(autostart.enabled());
}

// Each toggle flips autostart and rebuilds the installed menu, so the check mark follows.
TEST_F(TrayFixture, AutostartSwitchRebuildsTheMenu) {
    install_tray();
    on_tray_menu_event(app, "tray:autostart");
    EXPECT_TRUE(autostart.enabled());
    EXPECT_TRUE((*shell.tray_menu("main"))[5].checked);
    on_tray_menu_event(app, "tray:autostart");
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE((*shell.tray_menu("main"))[5].checked);
}

TEST_F(TrayFixture, RefreshShowsANewClip) {
    install_tray();
    EXPECT_FALSE((*shell.tray_menu("main"))[1].enabled);
    write_history(1);
    // Refreshing reads the history again, so the new clip enables "Copy last link" and fills the
    // submenu.
    refresh_tray_menu(app);
    EXPECT_TRUE((*shell.tray_menu("main"))[1].enabled);
    EXPECT_EQ((*shell.tray_menu("main"))[2].children.size(), 1u);
}

TEST_F(TrayFixture, RecentItemsOpenOnlyValidIndexes) {
    write_history(10);
    // Rejected: bad suffixes, index 10 with only 10 entries, a value past 2^64 - 1, the prefix in
    // another case and a trailing space.
    for (const char* id : {"recent:3x", "recent:-1", "recent:", "recent:10", "recent:+",
                           "recent:18446744073709551616", "Recent:3", "recent:3 "}) {
        on_tray_menu_event(app, id);
    }
    EXPECT_TRUE(launcher.urls().empty());
    // "+3" and "03" both parse to 3, so entry 3 opens twice, in the order of the events.
    on_tray_menu_event(app, "recent:+3");
    on_tray_menu_event(app, "recent:03");
    on_tray_menu_event(app, "recent:9");
    EXPECT_EQ(launcher.urls(), (std::vector<std::string>{"https://share.example/c/3",
                                                          "https://share.example/c/3",
                                                          "https://share.example/c/9"}));
}

TEST_F(TrayFixture, RecentItemWithANonWebLinkIsNotOpened) {
    auto path = history_path(app);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    // A stored link that is not http or https is never handed to the launcher.
    ASSERT_TRUE(write_history_file(*path, {Entry{"file:///etc/passwd", 1700000000, 1.0}}));
    on_tray_menu_event(app, "recent:0");
    EXPECT_TRUE(launcher.urls().empty());
}

TEST_F(TrayFixture, CopyLastLink) {
    // With no history nothing is written; with three clips the newest link, entry 0, is copied.
    on_tray_menu_event(app, "tray:copy-last");
    EXPECT_EQ(clipboard.writes(), 0);
    write_history(3);
    on_tray_menu_event(app, "tray:copy-last");
    EXPECT_EQ(clipboard.text(), "https://share.example/c/0");
}

TEST_F(TrayFixture, CopyTextReportsTheClipboardsError) {
    clipboard.set_failing(true);
    auto s = copy_text_to_clipboard(app, "x");
    ASSERT_FALSE(s);
    // The message joins a fixed prefix and the clipboard's own error text.
    EXPECT_EQ(to_string(s.error()), "could not copy to the clipboard: clipboard unavailable");
}

TEST_F(TrayFixture, FolderItemCreatesAndOpensTheRecordingsFolder) {
    // The recordings folder, under the fake Videos folder, is created and then opened.
    on_tray_menu_event(app, "folder");
    auto folder = dir.path() / "Videos" / "Vantrel";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(launcher.opened(), std::vector<std::filesystem::path>{folder});
    // Once the folders cannot be resolved, nothing further is opened.
    folders.resolvable = false;
    open_recordings_folder(app);
    EXPECT_EQ(launcher.opened().size(), 1u);
}

TEST_F(TrayFixture, QuitAsksForExitCodeZero) {
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(TrayFixture, UnknownIdsDoNothing) {
    // Ids must match exactly: other case, a trailing space, a bare "tray:" prefix and foreign
    // prefixes all do nothing.
    for (const char* id : {"", "Quit", "quit ", "tray:", "mic:0", "settings:folder"}) {
        on_tray_menu_event(app, id);
    }
    EXPECT_FALSE(shell.exit_code());
    EXPECT_TRUE(launcher.opened().empty());
    EXPECT_EQ(clipboard.writes(), 0);
}

// Each RunEvent is kind, optional exit code, prevent flag. An exit request with no code is
// prevented, one with code 0 goes ahead, and other kinds leave the flag alone.
TEST(RunEvents, OnlyExitRequestsWithoutACodeArePrevented) {
    App app;
    RunEvent last_window{RunEvent::Kind::ExitRequested, std::nullopt, false};
    on_run_event(app, last_window);
    EXPECT_TRUE(last_window.prevent_exit);
    RunEvent quit{RunEvent::Kind::ExitRequested, 0, false};
    on_run_event(app, quit);
    EXPECT_FALSE(quit.prevent_exit);
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt, false};
    on_run_event(app, ready);
    EXPECT_FALSE(ready.prevent_exit);
}

}  // namespace
}  // namespace vantrel
