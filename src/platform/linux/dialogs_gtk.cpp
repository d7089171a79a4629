#include "platform/linux/dialogs_gtk.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace vantrel {

namespace {

constexpr const char* kCaption = "Vantrel";

GtkWidget* make_dialog(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kCaption);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    return dialog;
}

void on_response(GtkDialog* dialog, gint, gpointer user) {
    auto* closed = static_cast<std::promise<void>*>(user);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    closed->set_value();
    delete closed;
}

}  // namespace

void GtkDialogs::show_message(const std::string& text) {
    if (g_main_context_is_owner(g_main_context_default())) {
        GtkWidget* dialog = make_dialog(text);
        gtk_window_present(GTK_WINDOW(dialog));
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return;
    }
    // The worker waits on its own future; the main loop goes on with every
    // other event meanwhile (no nested loop there).
    auto* closed = new std::promise<void>();
    std::future<void> done = closed->get_future();
    shell_.post_to_main([text, closed] {
        GtkWidget* dialog = make_dialog(text);
        // Any response (OK, Escape, the window's close) closes the box once.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), closed);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    done.wait();
}

}  // namespace vantrel
