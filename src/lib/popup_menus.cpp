#include "lib/popup_menus.h"

namespace vantrel {

// Placeholders until the popup menus land.
CommandReply mic_menu(App&) { return reply_error("not built yet"); }
CommandReply camera_menu(App&) { return reply_error("not built yet"); }
CommandReply settings_menu(App&) { return reply_error("not built yet"); }
void on_popup_menu_event(App&, const std::string&) {}

}  // namespace vantrel
