// The shell commands a page may be granted ("plugin:window|...",
// "plugin:app|..."), carried out for the page's own window.

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/window_manager.h"
#include "platform/linux/x11/x11_screen.h"

namespace vantrel::linux_shell {

// The granted shell commands this shell carries out for a page. Main thread.
PageReply WebWindow::shell_command(const std::string& key, const nlohmann::json&) {
    using json = nlohmann::ordered_json;
    if (!window_) return std::unexpected(std::string("the window is closed"));
    int scale = gdk_scale();
    if (key == "plugin:window|start_dragging") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        GdkModifierType buttons = GdkModifierType(0);
        if (pointer) {
            GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window_)));
            gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
        }
        // The button was let go before the page's call came: nothing to move.
        if (!(buttons & GDK_BUTTON1_MASK)) return json(nullptr);
        // A busy machine can bring the call for a double click's first press
        // only once its second press is down: a drag begun now would take
        // that press's release from the page, and the double click with it.
        if (left_double_) return json(nullptr);
        // From where the button went down, not where the pointer is now: the
        // call comes a little later, and the way moved meanwhile counts too.
        if (left_press_) {
            x = left_press_->x;
            y = left_press_->y;
        }
        exact_ = false;  // the user places it from now on
        debug_log("move drag of " + label_ + " from " + std::to_string(x) + "," + std::to_string(y));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdk && is_override_redirect(window_)) {
            // No window manager moves it: the window follows the pointer
            // itself until the button goes up.
            if (auto origin = x_window_origin(gdk)) {
                move_drag_.emplace(window_, Point{x * scale, y * scale}, *origin);
            }
        } else {
            gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
        }
        return json(nullptr);
    }
    if (key == "plugin:window|internal_toggle_maximize") {
        if (resizable_) {
            if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
            else gtk_window_maximize(window_);
        }
        return json(nullptr);
    }
    if (key == "plugin:window|scale_factor") return json(overlay_scale_factor());
    if (key == "plugin:window|outer_position" || key == "plugin:window|inner_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return json{{"x", x * scale}, {"y", y * scale}};
    }
    if (key == "plugin:window|outer_size" || key == "plugin:window|inner_size") {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return json{{"width", w * scale}, {"height", h * scale}};
    }
    if (key == "plugin:window|is_visible") return json(bool(gtk_widget_get_visible(GTK_WIDGET(window_))));
    if (key == "plugin:window|is_resizable" || key == "plugin:window|is_maximizable") return json(resizable_);
    if (key == "plugin:window|is_maximized") return json(bool(gtk_window_is_maximized(window_)));
    if (key == "plugin:window|is_focused") return json(bool(gtk_window_is_active(window_)));
    if (key == "plugin:window|is_decorated") return json(bool(gtk_window_get_decorated(window_)));
    if (key == "plugin:window|title") {
        const char* t = gtk_window_get_title(window_);
        return json(t ? t : "");
    }
    if (key == "plugin:window|available_monitors") {
        auto list = x_monitors();
        if (!list) return std::unexpected(to_string(list.error()));
        json out = json::array();
        for (const auto& m : *list) {
            out.push_back(json{{"position", {{"x", m.left}, {"y", m.top}}},
                               {"size", {{"width", m.pixel_width}, {"height", m.pixel_height}}},
                               {"scaleFactor", m.scale_factor}});
        }
        return out;
    }
    if (key == "plugin:window|cursor_position") {
        auto p = x_pointer();
        if (!p) return std::unexpected(to_string(p.error()));
        return json{{"x", p->x}, {"y", p->y}};
    }
    if (key == "plugin:app|name") return json(shell_.context().product_name);
    if (key == "plugin:app|version") return json(shell_.context().version);
    if (key == "plugin:app|identifier") return json(shell_.context().identifier);
    return std::unexpected(key + " is not available in this shell");
}

}  // namespace vantrel::linux_shell
