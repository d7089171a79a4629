/*
 * Builds the tray menu and handles the tray icon, its menu items, the global shortcut and the
 * recordings folder. The menu is built from the history and the autostart state as they are read
 * at that moment, and it is rebuilt through refresh_tray_menu. The item ids given by
 * build_tray_menu are the strings that on_tray_menu_event dispatches on. Recent clips use
 * "recent:N", where N is a position in the history list, and a click loads the history again to
 * look that position up.
 */
#include "app/tray.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/popup_menus.h"
#include "app/updates.h"
#include "app/windows.h"
#include "history/history.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/launcher.h"
#include "recorder/session.h"
#include "util/time_format.h"

namespace vantrel {

namespace {

constexpr const char* tray_id = "main";

}  // namespace

uint64_t rounded_clip_seconds(double duration) {
    // Not-a-number compares false with everything: it ends up as 0.
    if (!(duration > 0)) return 0;
    double s = std::round(duration);  // halves away from zero
    // 2^64 is the first double too large for uint64_t, and casting it or anything larger would be
    // undefined.
    if (s >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(s);
}

std::string recent_clip_label(double duration, int64_t created) {
    uint64_t s = rounded_clip_seconds(duration);
    // Worked example: 75.4 rounds to 75, which gives "1" and "15", so the label starts "1:15 clip
    // · ". A duration of 59.5 gives 60, which reads "1:00".
    std::string seconds = std::to_string(s % 60);
    if (seconds.size() < 2) seconds.insert(seconds.begin(), '0');
    std::string label = std::to_string(s / 60) + ":" + seconds + " clip \u00b7 ";
    // A date outside the calendar's range, or one that cannot be formatted,
    // leaves the date text empty.
    if (auto date = format_local_unix(created, "%b %-d, %-I:%M %p")) label += *date;
    return label;
}

Result<Menu> build_tray_menu(App& app) {
    std::vector<Entry> history = load_history(app);
    bool has_history = !history.empty();

    Menu menu;
    menu.push_back(menu_item("record", "Record a region\tCtrl+Shift+5"));
    // This item and "Recent clips" are shown disabled when the history is empty.
    menu.push_back(menu_item("tray:copy-last", "Copy last link", has_history));

    MenuItem recent = menu_item("tray:recent", "Recent clips", has_history);
    recent.kind = MenuItem::Kind::Submenu;
    // Each child id carries the entry's position i; on_tray_menu_event parses it back from after
    // "recent:".
    for (size_t i = 0; i < history.size(); ++i) {
        recent.children.push_back(menu_item("recent:" + std::to_string(i),
                                       recent_clip_label(history[i].duration, history[i].created)));
    }
    menu.push_back(std::move(recent));
    menu.push_back(menu_separator());
    menu.push_back(menu_item("folder", "Open recordings folder"));

    bool autostart_on = false;
    if (app.autostart) {
        auto enabled = app.autostart->is_enabled();
        // If the state cannot be read, the item is shown unchecked.
        autostart_on = enabled && *enabled;
    }
    MenuItem autostart = menu_item("tray:autostart", "Start at login");
    autostart.kind = MenuItem::Kind::Check;
    autostart.checked = autostart_on;
    menu.push_back(std::move(autostart));

    menu.push_back(menu_item("tray:update", "Check for updates"));
    menu.push_back(menu_separator());
    menu.push_back(menu_item("quit", "Quit Vantrel"));
    return menu;
}

void refresh_tray_menu(App& app) {
    if (!app.shell) return;
    auto menu = build_tray_menu(app);
    // If the build fails, the tray keeps its previous menu.
    if (!menu) return;
    (void)app.shell->set_tray_menu(tray_id, *menu);
}

void on_tray_icon_event(App& app, TrayClick click) {
    if (click == TrayClick::LeftUp) (void)open_region_selector(app);
}

void on_tray_menu_event(App& app, const std::string& id) {
    if (id == "record") {
        (void)open_region_selector(app);
    } else if (id == "tray:copy-last") {
        auto history = load_history(app);
        // The first history entry is the one copied; an empty history copies nothing.
        if (!history.empty()) (void)copy_text_to_clipboard(app, history.front().url);
    } else if (id == "folder") {
        open_recordings_folder(app);
    } else if (id == "tray:autostart") {
        if (app.autostart) {
            auto enabled = app.autostart->is_enabled();
            // The toggle goes by the state read from the system, not by the menu's check mark; a
            // failed read leads to enable.
            if (enabled && *enabled) (void)app.autostart->disable();
            else (void)app.autostart->enable();
        }
        // Rebuilt so the check mark shows the state just set.
        refresh_tray_menu(app);
    } else if (id == "tray:update") {
        spawn_manual_update_check(app);
    } else if (id.starts_with("recent:")) {
        // The substring starts at 7, which skips "recent:"; a text that fails to parse ends the
        // handler.
        auto index = parse_menu_index(std::string_view(id).substr(7));
        if (!index) return;
        auto history = load_history(app);
        // The link comes from history.json: only web links are opened.
        if (*index < history.size() && app.launcher) (void)app.launcher->open_url(history[*index].url);
    } else if (id == "quit") {
        // Recordings are ended before the exit is requested.
        end_recordings(app);
        if (app.shell) app.shell->request_exit(0);
    }
}

void on_global_shortcut(App& app, bool pressed) {
    if (pressed) (void)open_region_selector(app);
}

void open_recordings_folder(App& app) {
    if (!app.folders) return;
    auto videos = app.folders->videos_dir();
    if (!videos) return;
    std::filesystem::path folder = *videos / "Vantrel";
    std::error_code ec;
    // The folder under the videos directory is created if missing; the error code is dropped so
    // that opening is still tried.
    std::filesystem::create_directories(folder, ec);
    if (app.launcher) (void)app.launcher->open_path(folder);
}

Status copy_text_to_clipboard(App& app, const std::string& text) {
    // Without a clipboard this still fails, with the same message the set_text failure uses.
    if (!app.clipboard) return fail("could not copy to the clipboard", Error("no clipboard"));
    if (auto s = app.clipboard->set_text(text); !s) {
        return fail("could not copy to the clipboard", s.error());
    }
    return {};
}

}  // namespace vantrel
