#pragma once
// Popup menus of the toolbar: microphone, camera and settings.
//
// The menu commands run on worker threads: they enumerate the devices
// (app.devices; none gives empty lists), record the item order in
// AppState::microphones / AppState::cameras, and show the menu over the
// toolbar window at the cursor without waiting for a choice.
// on_popup_menu_event runs on the main thread and receives every menu
// event, the tray's included; it acts only on "mic:", "cam:" and
// "settings:folder" ids and resolves indices against the current lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command_reply.h"
#include "platform/devices.h"
#include "platform/shell.h"

namespace vantrel {

CommandReply mic_menu(App& app);
CommandReply camera_menu(App& app);
CommandReply settings_menu(App& app);
void on_popup_menu_event(App& app, const std::string& item_id);

// Starts fn on a thread nobody joins. on_popup_menu_event uses a detached
// std::thread; tests pass their own.
using DetachedStarter = std::function<void(std::function<void()> fn)>;
void handle_popup_menu_event(App& app, const std::string& item_id,
                             const DetachedStarter& start_detached);

// The menus as data, for the commands above and for tests.
Menu build_mic_menu(const std::vector<Microphone>& microphones,
                    const std::optional<std::string>& mic_device);
Menu build_camera_menu(const std::vector<std::string>& cameras,
                       const std::optional<std::string>& camera_name);
Menu build_settings_menu(std::string_view version);

// The index after a menu id's prefix: one optional "+" and one or more
// ASCII digits, nothing else, fitting 64 bits (leading zeros allowed).
std::optional<uint64_t> parse_menu_index(std::string_view text);

}  // namespace vantrel
