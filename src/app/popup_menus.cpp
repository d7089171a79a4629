/*
 * Builds the toolbar's microphone, camera and settings popup menus and acts on the items chosen
 * from them. The mic and camera commands store each menu's item order in a locked AppState list
 * before showing it. The event handler later resolves a "mic:N" or "cam:N" id by indexing that
 * same list, so an index only means something against the last menu shown. Choices update AppState
 * and are saved with save_prefs, and a camera choice also restarts the camera window.
 */
#include "app/popup_menus.h"

#include <charconv>
#include <system_error>
#include <thread>

#include "app/tray.h"
#include "app/windows.h"
#include "config/context.h"
#include "core/prefs.h"

namespace vantrel {

namespace {

// The toolbar page is the only caller of the menu commands.
constexpr const char* kMenuWindow = "toolbar";

// Shows the menu after recording its item order in `list`; a menu that
// cannot be shown leaves the list as it was. The order is recorded first so
// that a choice can never arrive before its list.
template <class T>
CommandReply show_with_list(App& app, const Menu& menu, Locked<std::vector<T>>& list,
                            std::vector<T> items) {
    std::vector<T> previous;
    {
        std::lock_guard lock(list.mutex);
        // The old list is kept so that a failed popup can put it back, and the lock is released
        // before popup_menu is called.
        previous = std::exchange(list.value, std::move(items));
    }
    if (auto shown = app.shell->popup_menu(kMenuWindow, menu); !shown) {
        list.set(std::move(previous));
        return reply_error(to_string(shown.error()));
    }
    return nullptr;
}

std::vector<Microphone> list_microphones(App& app) {
    // Without a device service the list is empty, so the mic menu shows only the default entry.
    return app.devices ? app.devices->microphones() : std::vector<Microphone>{};
}

std::vector<std::string> list_cameras(App& app) {
    return app.devices ? app.devices->cameras() : std::vector<std::string>{};
}

}  // namespace

std::optional<uint64_t> parse_menu_index(std::string_view text) {
    // Example: "+007" gives 7, while "+", "", "-1" and "1a" give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // With non-digits already rejected, from_chars can only fail by overflow, which it reports as
    // result_out_of_range.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Menu build_mic_menu(const std::vector<Microphone>& microphones,
                    const std::optional<std::string>& mic_device) {
    Menu menu;
    menu.push_back(check_menu_item("mic:default", "System default microphone", !mic_device));
    menu.push_back(menu_separator());
    for (size_t i = 0; i < microphones.size(); ++i) {
        // An item is checked when its id equals the saved device. The default item is checked only
        // when no device is saved, so a saved id that is no longer listed checks nothing.
        const bool checked = mic_device && *mic_device == microphones[i].id;
        menu.push_back(check_menu_item("mic:" + std::to_string(i), microphones[i].friendly_name, checked));
    }
    return menu;
}

Menu build_camera_menu(const std::vector<std::string>& cameras,
                       const std::optional<std::string>& camera_name) {
    Menu menu;
    if (cameras.empty()) {
        // The disabled placeholder's id "cam:none" fails parse_menu_index in the event handler and
        // is ignored.
        menu.push_back(menu_item("cam:none", "No camera found", false));
        return menu;
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        // With no saved camera, the first one is checked.
        const bool checked = camera_name ? *camera_name == cameras[i] : i == 0;
        menu.push_back(check_menu_item("cam:" + std::to_string(i), cameras[i], checked));
    }
    return menu;
}

Menu build_settings_menu(std::string_view version) {
    Menu menu;
    menu.push_back(menu_item("settings:folder", "Open recordings folder", true));
    menu.push_back(menu_separator());
    menu.push_back(menu_item("version", "Vantrel " + std::string(version), false));
    return menu;
}

CommandReply mic_menu(App& app) {
    const std::optional<std::string> mic_device = app.state->mic_device->get();
    std::vector<Microphone> mics = list_microphones(app);
    const Menu menu = build_mic_menu(mics, mic_device);
    std::vector<std::string> ids;
    ids.reserve(mics.size());
    for (auto& m : mics) ids.push_back(std::move(m.id));
    return show_with_list(app, menu, app.state->microphones, std::move(ids));
}

CommandReply camera_menu(App& app) {
    const std::optional<std::string> camera_name = app.state->camera_settings.get().camera_name;
    std::vector<std::string> names = list_cameras(app);
    const Menu menu = build_camera_menu(names, camera_name);
    return show_with_list(app, menu, app.state->cameras, std::move(names));
}

CommandReply settings_menu(App& app) {
    // Without a context the version item reads just "Vantrel ". No list is recorded, because no
    // item here carries an index.
    const Menu menu = build_settings_menu(app.context ? app.context->config.version : std::string());
    if (auto shown = app.shell->popup_menu(kMenuWindow, menu); !shown) {
        return reply_error(to_string(shown.error()));
    }
    return nullptr;
}

void handle_popup_menu_event(App& app, const std::string& item_id,
                             const DetachedStarter& start_detached) {
    const std::string_view id = item_id;
    // Ids of three characters or fewer match none of the prefixes below.
    if (id.size() <= 3) return;

    if (id.starts_with("mic:")) {
        std::optional<std::string> choice;
        // An unparsable or out-of-range index leaves choice empty, which selects the system
        // default just as "mic:default" does.
        if (id != "mic:default") {
            if (auto index = parse_menu_index(id.substr(4))) {
                std::lock_guard lock(app.state->microphones.mutex);
                const auto& list = app.state->microphones.value;
                if (*index < list.size()) choice = list[*index];
            }
        }
        app.state->mic_device->set(std::move(choice));
        // Any microphone choice also turns the microphone on.
        app.state->mic->store(true);
        save_prefs(app);
        return;
    }

    if (id.starts_with("cam:")) {
        const auto index = parse_menu_index(id.substr(4));
        if (!index) return;
        std::string name;
        {
            std::lock_guard lock(app.state->cameras.mutex);
            const auto& list = app.state->cameras.value;
            // An index past the recorded list is ignored, and nothing is saved.
            if (*index >= list.size()) return;
            name = list[*index];
        }
        {
            std::lock_guard lock(app.state->camera_settings.mutex);
            // Both fields change under one lock, so a reader of camera_settings sees the name and
            // the enabled flag together.
            app.state->camera_settings.value.camera_name = std::move(name);
            app.state->camera_settings.value.camera = true;
        }
        save_prefs(app);
        // The old bubble is closed before a new camera window thread starts for the chosen device.
        close_camera_window(app);
        start_detached([&app] { camera_window_thread(app); });
        return;
    }

    if (id == "settings:folder") open_recordings_folder(app);
}

void on_popup_menu_event(App& app, const std::string& item_id) {
    handle_popup_menu_event(app, item_id, [](std::function<void()> fn) {
        // The choice is already saved and the old bubble closed; without a
        // thread the bubble stays closed until the camera is toggled.
        try {
            std::thread(std::move(fn)).detach();
        } catch (const std::system_error&) {
        }
    });
}

}  // namespace vantrel
