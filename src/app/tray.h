#pragma once
// Tray menu, tray clicks and the global shortcut. Main thread, except
// refresh_tray_menu and copy_text_to_clipboard (any thread: the shell
// carries the native work to the main thread).

#include <cstdint>
#include <string>

#include "core/app.h"
#include "platform/shell.h"
#include "util/error.h"

namespace vantrel {

Result<Menu> build_tray_menu(App& app);
void refresh_tray_menu(App& app);
void on_tray_icon_event(App& app, TrayClick click);
void on_tray_menu_event(App& app, const std::string& item_id);
void on_global_shortcut(App& app, bool pressed);
void open_recordings_folder(App& app);

// Puts the text on the clipboard. Blocks until the clipboard holds it.
Status copy_text_to_clipboard(App& app, const std::string& text);

// A recent clip's menu text: "{m}:{ss} clip · {date}", the date in local
// time as "%b %-d, %-I:%M %p", empty when the year is out of range.
std::string recent_clip_label(double duration, int64_t created);
// The duration rounded to whole seconds, halves away from zero; negative or
// not a number gives 0, 2^64 or more gives 2^64 - 1.
uint64_t rounded_clip_seconds(double duration);

}  // namespace vantrel
