/*
 * Puts text or one file on the GTK clipboard, running each change on the main thread through
 * on_main. For a file, the path becomes a file URI held in a heap FileData that GTK owns from then
 * on. get_file formats that URI for the requested target each time another program pastes, and
 * clear_file frees it when the clipboard is replaced or cleared.
 */
#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include "platform/linux/glib/main_thread.h"

namespace vantrel::linux_shell {

namespace {

struct FileData {
    std::string uri;
};

enum Target : guint { uri_list = 1, gnome_copied = 2 };

void get_file(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    auto* file = static_cast<FileData*>(data);
    std::string text;
    // The uri-list target gets the URI with a CRLF ending; the other target gets "copy", a
    // newline, then the URI with no line ending.
    if (info == uri_list) text = file->uri + "\r\n";
    else text = "copy\n" + file->uri;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void clear_file(GtkClipboard*, gpointer data) { delete static_cast<FileData*>(data); }

class GtkClipboardService : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        return on_main([&]() -> Status {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (!cb) return fail("no clipboard");
            gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
            return {};
        });
    }

    Status set_file(const std::filesystem::path& file) override {
        return on_main([&]() -> Status {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (!cb) return fail("no clipboard");
            GError* error = nullptr;
            gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
            if (!uri) {
                std::string text = error ? error->message : "bad path";
                if (error) g_error_free(error);
                return fail("could not put the file on the clipboard", Error(text));
            }
            // FileData keeps its own copy of the URI, so the GLib string can be freed right after.
            auto* data = new FileData{uri};
            g_free(uri);
            static const GtkTargetEntry targets[] = {
                {const_cast<gchar*>("text/uri-list"), 0, uri_list},
                {const_cast<gchar*>("x-special/gnome-copied-files"), 0, gnome_copied},
            };
            // When setting the data fails, GTK ignores the callbacks and never calls clear_file,
            // so the FileData is deleted here.
            if (!gtk_clipboard_set_with_data(cb, targets, 2, get_file, clear_file, data)) {
                delete data;
                return fail("could not put the file on the clipboard");
            }
            return {};
        });
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkClipboardService>(); }

}  // namespace vantrel::linux_shell
