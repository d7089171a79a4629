// The GTK message box on a real X display: shown on the main thread for a
// worker that waits until OK, captioned "Vantrel", the information or the
// error icon and type, one OK button, kept above, not modal.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/glib/main_thread.h"
#include "platform/linux/gtk/dialogs_gtk.h"
#include "unit/updates/test_app.h"

// After the program's headers: Xlib defines macros such as Status.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel {
namespace {

// The shell's main-thread post, over the default GLib main context.
class GlibShell : public testing::RestartCountingShell {
public:
    // The function is heap-allocated and run once on the default GLib context. The destroy notify
    // deletes it, also when the source is removed before it runs.
    void post_to_main(std::function<void()> fn) override {
        auto* task = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

// Returns the last mapped message dialog among the toplevels, or nullptr; the mapped check skips
// dialogs that are already hidden.
GtkMessageDialog* find_message_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkMessageDialog* found = nullptr;
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            found = GTK_MESSAGE_DIALOG(l->data);
        }
    }
    // Frees only the list cells, not the widgets they point to.
    g_list_free(toplevels);
    return found;
}

// Reads up to 64 atoms of _NET_WM_STATE on the dialog's X window and looks for
// _NET_WM_STATE_ABOVE. It gives false if the property is missing or the read fails, and the widget
// must already be realized.
bool x_state_has_above(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool has = false;
    if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            has = has || atoms[i] == above;
        }
        XFree(data);
    }
    return has;
}

// returned_before_ok starts true, so it reads false only when the box was seen while the worker
// was still waiting.
struct Seen {
    std::string title, text, type, icon;
    int buttons = 0;
    bool above = false, modal = false, returned_before_ok = true, clicked = false, returned = false;
};

// Shows text from a worker thread, reads the box the main loop shows, then
// clicks its OK.
Seen show_from_worker(GtkDialogs& dialogs, const std::string& text, MessageStyle style) {
    // The worker blocks inside show_message, and the flag is set only after that call returns.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dialogs.show_message(text, style);
        returned = true;
    });

    Seen seen;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Ctx {
        Seen* seen;
        std::atomic<bool>* returned;
        GMainLoop* loop;
        int ticks = 0;
    } ctx{&seen, &returned, loop};
    // Every 20 ms this poll first finds the box, reads it and clicks OK, then waits for the worker
    // to return before quitting the loop.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Ctx*>(data);
            // 1000 ticks of 20 ms make the 20 s limit.
            if (++c->ticks > 1000) {  // 20 s: give up
                g_main_loop_quit(c->loop);
                return G_SOURCE_REMOVE;
            }
            if (!c->seen->clicked) {
                GtkMessageDialog* dialog = find_message_dialog();
                if (dialog == nullptr) {
                    return G_SOURCE_CONTINUE;
                }
                Seen& s = *c->seen;
                s.title = gtk_window_get_title(GTK_WINDOW(dialog));
                gchar* text = nullptr;
                GtkMessageType type = GTK_MESSAGE_OTHER;
                g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
                s.text = text ? text : "";
                g_free(text);
                s.type = type == GTK_MESSAGE_INFO ? "info" : type == GTK_MESSAGE_ERROR ? "error" : "other";
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                GtkWidget* image = gtk_message_dialog_get_image(dialog);
                G_GNUC_END_IGNORE_DEPRECATIONS
                if (GTK_IS_IMAGE(image) && gtk_widget_get_visible(image)) {
                    const gchar* icon = nullptr;
                    gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
                    s.icon = icon ? icon : "";
                }
                s.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
                s.above = x_state_has_above(GTK_WIDGET(dialog));
                GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
                if (ok != nullptr) {
                    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
                    s.buttons = static_cast<int>(g_list_length(buttons));
                    g_list_free(buttons);
                }
                // Read before the click, so it shows whether show_message returned without waiting
                // for OK.
                s.returned_before_ok = c->returned->load();
                s.clicked = true;
                if (ok != nullptr) {
                    gtk_button_clicked(GTK_BUTTON(ok));
                }
                // Keeps polling so the next ticks can see the worker return.
                return G_SOURCE_CONTINUE;
            }
            if (c->returned->load()) {
                g_main_loop_quit(c->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &ctx);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // After a timeout, the box is answered and the default context is pumped until the worker
    // returns, so join cannot block forever.
    if (!returned) {
        // Let the worker go so the test can end.
        if (GtkMessageDialog* dialog = find_message_dialog()) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        }
        while (!returned) {
            g_main_context_iteration(nullptr, TRUE);
        }
    }
    worker.join();
    seen.returned = returned;
    return seen;
}

// The test is skipped when GTK cannot open a display.
TEST(GtkDialogs, WorkerWaitsForOkOnAMainThreadMessageBox) {
    if (!gtk_init_check(nullptr, nullptr)) {
        GTEST_SKIP() << "no X display";
    }
    GlibShell shell;
    GtkDialogs dialogs(shell);
    struct Case {
        MessageStyle style;
        const char* text;
        const char* type;
        const char* icon;
    } cases[] = {
        {MessageStyle::Information, "You have the latest version (0.3.0).", "info", "dialog-information"},
        {MessageStyle::Error, "The recording could not be saved.\n\nno space left on the disk", "error",
         "dialog-error"},
    };
    for (const auto& c : cases) {
        Seen seen = show_from_worker(dialogs, c.text, c.style);
        ASSERT_TRUE(seen.clicked) << "no message box appeared for " << c.text;
        EXPECT_EQ(seen.title, "Vantrel");
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.type, c.type);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, 1);
        EXPECT_TRUE(seen.above);
        EXPECT_FALSE(seen.modal);  // no owner: the program's other windows stay usable
        EXPECT_FALSE(seen.returned_before_ok);
        EXPECT_TRUE(seen.returned);
        EXPECT_EQ(find_message_dialog(), nullptr) << "the box stayed open after OK";
    }
}

// On the main thread itself the box runs a nested loop until OK.
TEST(GtkDialogs, MainThreadCallReturnsAfterOk) {
    if (!gtk_init_check(nullptr, nullptr)) {
        GTEST_SKIP() << "no X display";
    }
    // Called before show_message so this thread is the main thread for it.
    linux_shell::mark_main_thread();
    GlibShell shell;
    GtkDialogs dialogs(shell);
    bool clicked = false;
    // No outer loop runs here, so this timeout can only be dispatched by the loop that
    // show_message runs while waiting.
    guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            GtkMessageDialog* dialog = find_message_dialog();
            if (dialog == nullptr) {
                return G_SOURCE_CONTINUE;
            }
            *static_cast<bool*>(data) = true;
            gtk_button_clicked(
                GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
            return G_SOURCE_REMOVE;
        },
        &clicked);
    dialogs.show_message("Vantrel 0.4.0 is ready. It will install when you're not recording.",
                         MessageStyle::Information);
    // If the box never appeared, the source still points at the local flag, so it is removed
    // before the flag goes out of scope.
    if (!clicked) {
        g_source_remove(source);
    }
    EXPECT_TRUE(clicked);
    EXPECT_EQ(find_message_dialog(), nullptr);
}

}  // namespace
}  // namespace vantrel
