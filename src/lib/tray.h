#pragma once
// Tray menu, tray clicks and the global shortcut. Main thread, except
// refresh_tray_menu (any thread).

#include <string>

#include "lib/app.h"
#include "platform/shell.h"
#include "util/error.h"

namespace vantrel {

Result<Menu> build_tray_menu(App& app);
void refresh_tray_menu(App& app);
void on_tray_icon_event(App& app, TrayClick click);
void on_tray_menu_event(App& app, const std::string& item_id);
void on_global_shortcut(App& app, bool pressed);
void open_recordings_folder(App& app);

}  // namespace vantrel
