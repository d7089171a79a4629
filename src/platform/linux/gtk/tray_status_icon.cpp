// The tray icon as a GtkStatusIcon (XEmbed), for desktops without a
// StatusNotifierWatcher. GtkStatusIcon is deprecated but is the one XEmbed
// tray client GTK 3 has.

#include <gtk/gtk.h>

#include "platform/linux/gtk/gtk_menu.h"
#include "platform/linux/gtk/tray_backend.h"

// Every GtkStatusIcon call below is deprecated; the warnings stay off until the matching end
// marker after the namespace.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vantrel::linux_shell {

namespace {

class StatusIconTray : public TrayBackend {
public:
    StatusIconTray(const TrayIconOptions& options, TrayCallbacks callbacks)
        : menu_(options.menu), callbacks_(std::move(callbacks)) {
        // The pixbuf reads the pixel bytes without copying them, so a heap copy is handed to it,
        // and the destroy lambda frees that copy once the pixbuf's last reference goes. Rows are
        // `width * 4` bytes of 8-bit RGBA: a 16×16 icon has a rowstride of 64 and needs 1024 bytes
        // in `rgba`.
        auto* copy = new std::vector<uint8_t>(options.rgba);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.width),
            static_cast<int>(options.height), static_cast<int>(options.width * 4),
            [](guchar*, gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, copy);
        icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        // The status icon keeps its own reference to the pixbuf, so the one from creation is
        // dropped here.
        g_object_unref(pixbuf);
        gtk_status_icon_set_tooltip_text(icon_, options.tooltip.c_str());
        gtk_status_icon_set_title(icon_, options.tooltip.c_str());
        gtk_status_icon_set_visible(icon_, TRUE);
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    }
    ~StatusIconTray() override {
        // Disconnecting first means no handler can fire with a dangling `this` while the icon is
        // hidden and released.
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }

    Status set_menu(const Menu& menu) override {
        // Only stored: `show_menu` builds a fresh GTK menu from `menu_` on each popup, so the
        // change shows on the next one.
        menu_ = menu;
        return {};
    }

private:
    void click(TrayClick c) {
        if (callbacks_.on_click) callbacks_.on_click(c);
    }
    void show_menu(guint button, guint32 time) {
        // The item callback is copied into the lambda, so the built menu does not reach back into
        // `callbacks_`.
        auto on_item = callbacks_.on_item;
        GtkWidget* menu = build_gtk_menu(menu_, [on_item](const std::string& id) { on_item(id); });
        // Takes the floating reference; the idle handler below later destroys the menu and drops
        // this reference.
        g_object_ref_sink(menu);
        g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                             // The menu is destroyed from a low-priority idle, not inside its own
                             // `deactivate` emission.
                             g_idle_add_full(G_PRIORITY_LOW,
                                             [](gpointer w) -> gboolean {
                                                 gtk_widget_destroy(GTK_WIDGET(w));
                                                 g_object_unref(w);
                                                 return G_SOURCE_REMOVE;
                                             },
                                             m, nullptr);
                         }),
                         nullptr);
        gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon_,
                       button, time);
    }

    static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<StatusIconTray*>(data);
        // A double click arrives as two `GDK_BUTTON_PRESS` events followed by one
        // `GDK_2BUTTON_PRESS`, so `Double` comes after `LeftDown` reports.
        if (e->type == GDK_2BUTTON_PRESS) {
            self->click(TrayClick::Double);
        } else if (e->type == GDK_BUTTON_PRESS) {
            if (e->button == 1) self->click(TrayClick::LeftDown);
            if (e->button == 3) self->click(TrayClick::RightDown);
        }
        // FALSE lets other handlers still see the press.
        return FALSE;
    }
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<StatusIconTray*>(data);
        if (e->button == 1) self->click(TrayClick::LeftUp);
        if (e->button == 3) self->click(TrayClick::RightUp);
        return TRUE;
    }
    // GTK asks for the menu on a right click (and from the keyboard).
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
        static_cast<StatusIconTray*>(data)->show_menu(button, time);
    }

    GtkStatusIcon* icon_ = nullptr;
    Menu menu_;
    TrayCallbacks callbacks_;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_status_icon_tray(const TrayIconOptions& options,
                                                           TrayCallbacks callbacks) {
    // Construction has no failing step, so this always returns a backend.
    return std::unique_ptr<TrayBackend>(new StatusIconTray(options, std::move(callbacks)));
}

}  // namespace vantrel::linux_shell

G_GNUC_END_IGNORE_DEPRECATIONS
