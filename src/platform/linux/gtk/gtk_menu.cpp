/*
 * Builds a GtkMenu tree from a Menu and pops a menu up at the pointer position. Every activatable
 * item carries an ItemData with its id and a shared pointer to the one callback; the ItemData is
 * freed along with its signal connection, and submenus reuse the same callback. popup_at_pointer
 * sinks the menu's reference and fakes a button press for GTK. On deactivate it schedules a
 * low-priority idle that destroys the menu and drops that reference, after the chosen item's
 * activate has run.
 */
#include "platform/linux/gtk/gtk_menu.h"

#include <memory>

namespace vantrel::linux_shell {

namespace {

using ItemCallback = std::function<void(const std::string&)>;

struct ItemData {
    std::shared_ptr<ItemCallback> callback;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<ItemData*>(data);
    auto callback = item->callback;  // the menu may go away inside the call
    auto id = item->id;
    (*callback)(id);
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// The label of an item: the text before "\t", and the text after it as a
// dimmed, right-aligned shortcut hint.
GtkWidget* item_child(const std::string& text) {
    // For "Open\tCtrl+O" the box shows "Open" on the left and "Ctrl+O" dimmed on the right; only
    // the first tab splits, so any later tabs stay in the hint.
    auto tab = text.find('\t');
    if (tab == std::string::npos) {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        return label;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* main = gtk_label_new(text.substr(0, tab).c_str());
    gtk_label_set_xalign(GTK_LABEL(main), 0.0f);
    GtkWidget* hint = gtk_label_new(text.substr(tab + 1).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(hint), GTK_STYLE_CLASS_DIM_LABEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(hint), "accelerator");
    gtk_label_set_xalign(GTK_LABEL(hint), 1.0f);
    gtk_box_pack_start(GTK_BOX(box), main, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), hint, FALSE, FALSE, 0);
    return box;
}

void append_items(GtkWidget* shell, const Menu& menu, const std::shared_ptr<ItemCallback>& cb) {
    for (const auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            // Separators get no label, no sensitivity setting and no activate handler.
            case MenuItem::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuItem::Kind::Check:
                item = gtk_check_menu_item_new();
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                break;
            case MenuItem::Kind::Normal:
            // A submenu item is a plain item whose activation is never connected; its choices come
            // from the child menu.
            case MenuItem::Kind::Submenu:
                item = gtk_menu_item_new();
                break;
        }
        if (entry.kind != MenuItem::Kind::Separator) {
            gtk_container_add(GTK_CONTAINER(item), item_child(entry.text));
            gtk_widget_set_sensitive(item, entry.enabled);
        }
        if (entry.kind == MenuItem::Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            // The recursion passes the same shared callback, so items at every level report their
            // ids to the one on_item.
            append_items(sub, entry.children, cb);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (entry.kind != MenuItem::Kind::Separator) {
            // Connected after the check state is set, so building fires nothing.
            g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                                  new ItemData{cb, entry.id}, free_item, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
}

// Runs once from the idle source; the unref balances the g_object_ref_sink taken in
// popup_at_pointer.
gboolean destroy_later(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

void on_deactivate(GtkMenuShell* menu, gpointer) {
    // The chosen item's "activate" comes after "deactivate"; destroy later.
    g_idle_add_full(G_PRIORITY_LOW, destroy_later, menu, nullptr);
}

}  // namespace

GtkWidget* build_gtk_menu(const Menu& menu, std::function<void(const std::string&)> on_item) {
    auto cb = std::make_shared<ItemCallback>(std::move(on_item));
    GtkWidget* widget = gtk_menu_new();
    append_items(widget, menu, cb);
    gtk_widget_show_all(widget);
    return widget;
}

Status popup_at_pointer(GtkWidget* menu) {
    // The reference taken here is held until destroy_later or one of the failure paths below drops
    // it.
    g_object_ref_sink(menu);
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        return fail("no pointer device");
    }
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // The root window of the pointer's screen, or of the default screen when the position reports
    // none, anchors both the made-up event and the menu.
    GdkWindow* root = gdk_screen_get_root_window(screen ? screen : gdk_screen_get_default());

    // Without a triggering event GTK refuses to pop up: make one up.
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so a reference of its own is taken here.
    event->button.window = GDK_WINDOW(g_object_ref(root));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = x;
    event->button.y_root = y;
    // Button 3 is the secondary button, as for a context menu.
    event->button.button = 3;
    gdk_event_set_device(event, pointer);

    g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), nullptr);
    GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
    gdk_event_free(event);
    // A menu left hidden means the popup failed, so the reference taken at the start is dropped
    // here rather than by destroy_later.
    if (!gtk_widget_get_visible(menu)) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        return fail("the menu could not be shown");
    }
    return {};
}

}  // namespace vantrel::linux_shell
