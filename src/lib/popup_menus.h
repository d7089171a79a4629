#pragma once
// Popup menus of the toolbar: microphone, camera and settings. The menu
// commands run on worker threads; on_popup_menu_event on the main thread.

#include <string>

#include "lib/app.h"
#include "lib/command_reply.h"

namespace vantrel {

CommandReply mic_menu(App& app);
CommandReply camera_menu(App& app);
CommandReply settings_menu(App& app);
void on_popup_menu_event(App& app, const std::string& item_id);

}  // namespace vantrel
