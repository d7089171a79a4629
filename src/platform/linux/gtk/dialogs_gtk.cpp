#include "platform/linux/gtk/dialogs_gtk.h"

#include <functional>
#include <future>

#include <gtk/gtk.h>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/shell.h"

namespace vantrel {

namespace {

constexpr const char* kCaption = "Vantrel";

void on_response(GtkDialog* dialog, gint, gpointer user) {
    auto* closed = static_cast<std::function<void()>*>(user);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*closed)();
    delete closed;
}

// Not modal: like a message box without an owner, it leaves the program's
// other windows (the recording toolbar among them) usable. Main thread only;
// closed runs once, when the user closes the box by any means.
void open_dialog(const std::string& text, MessageStyle style, std::function<void()> closed) {
    linux_shell::debug_log("message box: " + text);
    const bool error = style == MessageStyle::Error;
    const GtkMessageType type = error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kCaption);
    // GTK 3 message dialogs draw no icon of their own; the image slot,
    // deprecated but still drawn, carries the style's icon.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(
        GTK_MESSAGE_DIALOG(dialog),
        gtk_image_new_from_icon_name(error ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG));
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Setting the image made the dialog's type "other"; it is the style's.
    g_object_set(dialog, "message-type", type, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::function<void()>(std::move(closed)));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void GtkDialogs::show_message(const std::string& text, MessageStyle style) {
    if (linux_shell::is_main_thread() || g_main_context_is_owner(g_main_context_default())) {
        GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
        open_dialog(text, style, [nested] { g_main_loop_quit(nested); });
        g_main_loop_run(nested);
        g_main_loop_unref(nested);
        return;
    }
    // The worker waits on its own future; the main loop goes on with every
    // other event meanwhile.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    shell_.post_to_main([text, style, closed] { open_dialog(text, style, [closed] { closed->set_value(); }); });
    done.wait();
}

}  // namespace vantrel
