/*
 * Sets the program up at start and answers run events. setup_app loads the preferences into a new
 * AppState and hooks history changes and menu clicks to the popup and tray handlers. It then
 * creates the tray icon from the default window icon and the built tray menu, and registers the
 * global shortcut. Unless the start came from autostart, it opens the region selector, and it
 * always starts the update loop last. A missing icon, a failing menu build or a failing tray
 * creation stops setup with that error.
 */
#include <memory>

#include "app/popup_menus.h"
#include "app/run.h"
#include "app/tray.h"
#include "app/updates.h"
#include "app/windows.h"
#include "config/context.h"
#include "core/prefs.h"
#include "platform/shell.h"
#include "platform/shortcut.h"

namespace vantrel {

namespace {
constexpr const char* shortcut_text = "CommandOrControl+Shift+5";
}  // namespace

Status setup_app(App& app) {
    Prefs prefs = load_prefs(app);
    app.state = std::make_unique<AppState>(prefs);
    // Each history change rebuilds the tray menu, so "Copy last link" and "Recent clips" follow
    // it.
    app.on_history_changed = [](App& a) { refresh_tray_menu(a); };

    app.shell->add_menu_handler([&app](const std::string& id) { on_popup_menu_event(app, id); });

    if (!app.context || app.context->default_window_icon.rgba.empty()) {
        return fail("missing app icon");
    }
    const WindowIcon& icon = app.context->default_window_icon;
    TrayIconOptions tray;
    tray.id = "main";
    tray.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    tray.width = icon.width;
    tray.height = icon.height;
    tray.tooltip = "Vantrel " + app.context->config.version;
    auto menu = build_tray_menu(app);
    if (!menu) return std::unexpected(menu.error());
    tray.menu = std::move(*menu);
    // A left click goes to on_tray_icon_event, which opens the selector; the menu shows on the
    // other click.
    tray.menu_on_left_click = false;
    if (auto s = app.shell->create_tray_icon(tray, [&app](TrayClick c) { on_tray_icon_event(app, c); });
        !s) {
        return s;
    }
    app.shell->add_menu_handler([&app](const std::string& id) { on_tray_menu_event(app, id); });

    // A shortcut held by another program only costs the shortcut.
    if (app.shortcut) (void)app.shortcut->register_shortcut(shortcut_text);

    // A start from autostart stays quietly in the tray.
    if (!started_by_autostart(app.args)) (void)open_region_selector(app);

    spawn_update_loop(app);
    return {};
}

void on_run_event(App&, RunEvent& event) {
    // An exit request is held back only when it carries no exit code, so the process keeps running
    // in the tray.
    if (event.kind == RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
}

// Another launch of the program only opens the region selector in this running one.
void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
    (void)open_region_selector(app);
}

}  // namespace vantrel
