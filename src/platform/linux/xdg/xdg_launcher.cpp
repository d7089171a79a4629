/*
 * Opens web links and local paths by starting xdg-open, and shows a file in the desktop's file
 * manager over D-Bus. open_url and open_path check their input before starting anything. show_item
 * first asks the FileManager1 service to show the file; when no reply comes, it opens the file's
 * folder instead. xdg_open relies on a GLib main loop to reap the child it starts.
 */
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/xdg/xdg_services.h"

extern char** environ;

namespace vantrel::linux_shell {

bool is_web_url(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
              host && *host;
    g_uri_unref(uri);
    return ok;
}

namespace {

// Starts xdg-open with one argument, never through a shell; the child is
// reaped by the main loop.
Status xdg_open(const std::string& target) {
    std::string program = "xdg-open";
    // argv[0] needs a writable char*. The target goes in as a single argument, so spaces in it do
    // not split it.
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number rather than setting errno.
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return fail("could not start xdg-open", Error(std::strerror(rc)));
    // The watch reaps xdg-open once it exits. Its exit status is ignored, so success means only
    // that it started.
    g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    debug_log("xdg-open started");
    return {};
}

class XdgLauncher : public Launcher {
public:
    Status open_url(const std::string& url) override {
        if (!is_web_url(url)) return fail("not a web link");
        return xdg_open(url);
    }

    Status open_path(const std::filesystem::path& path) override {
        if (!path.is_absolute()) return fail("not an absolute path");
        return xdg_open(path.string());
    }

    Status show_item(const std::filesystem::path& file) override {
        if (!file.is_absolute()) return fail("not an absolute path");
        if (show_in_file_manager(file)) return {};
        // Opens the folder containing the file, without selecting the file in it.
        return open_path(file.parent_path());
    }

private:
    static bool show_in_file_manager(const std::filesystem::path& file) {
        // On a null connection, the caller falls back to opening the folder.
        GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!conn) return false;
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        if (!uri) {
            g_object_unref(conn);
            return false;
        }
        const gchar* uris[] = {uri, nullptr};
        // Blocks the calling thread for up to 5000 ms. The arguments are a one-element array of
        // URIs and an empty startup id.
        GVariant* r = g_dbus_connection_call_sync(
            conn, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_free(uri);
        g_object_unref(conn);
        // Any reply counts as shown; a D-Bus error or a timeout gives false.
        if (!r) return false;
        g_variant_unref(r);
        return true;
    }
};

}  // namespace

std::unique_ptr<Launcher> make_xdg_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace vantrel::linux_shell
