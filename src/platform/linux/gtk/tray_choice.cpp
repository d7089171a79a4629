// Which tray icon the desktop shows: a StatusNotifierItem when a
// StatusNotifierWatcher is on the session bus, else a GtkStatusIcon. A
// session often starts its programs before its panel: a program that began
// with a status icon moves to a StatusNotifierItem once a watcher comes
// (the item then follows that watcher and the ones after it itself).

#include <gio/gio.h>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/gtk/tray_backend.h"

namespace vantrel::linux_shell {

namespace {

class StatusIconUntilWatcher : public TrayBackend {
public:
    StatusIconUntilWatcher(const TrayIconOptions& options, TrayCallbacks callbacks,
                           std::unique_ptr<TrayBackend> icon)
        : options_(options), callbacks_(std::move(callbacks)), current_(std::move(icon)) {
        watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                     G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared, nullptr, this, nullptr);
    }
    ~StatusIconUntilWatcher() override {
        if (watch_id_) g_bus_unwatch_name(watch_id_);
    }

    Status set_menu(const Menu& menu) override {
        options_.menu = menu;
        return current_->set_menu(menu);
    }

private:
    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusIconUntilWatcher*>(data);
        auto item = make_sni_tray(self->options_, self->callbacks_);
        if (!item) {
            debug_log("tray item " + self->options_.id + " stays a status icon: " + to_string(item.error()));
            return;
        }
        self->current_ = std::move(*item);
        g_bus_unwatch_name(self->watch_id_);
        self->watch_id_ = 0;
        debug_log("tray item " + self->options_.id + " moved from the status icon to the watcher");
    }

    TrayIconOptions options_;
    TrayCallbacks callbacks_;
    std::unique_ptr<TrayBackend> current_;
    guint watch_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_tray(const TrayIconOptions& options, TrayCallbacks callbacks) {
    if (status_notifier_watcher_present()) {
        auto item = make_sni_tray(options, callbacks);
        if (item) return item;
        debug_log("status notifier item failed: " + to_string(item.error()));
    }
    auto icon = make_status_icon_tray(options, callbacks);
    if (!icon) return icon;
    debug_log("tray item " + options.id + " shown as a status icon");
    return std::unique_ptr<TrayBackend>(
        std::make_unique<StatusIconUntilWatcher>(options, std::move(callbacks), std::move(*icon)));
}

}  // namespace vantrel::linux_shell
