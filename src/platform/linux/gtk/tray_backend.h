#pragma once
// A tray icon as the shell holds it. Main thread only.
//
// make_tray picks the StatusNotifierItem (with a com.canonical.dbusmenu
// menu) when a StatusNotifierWatcher owns its name on the session bus, and
// a GtkStatusIcon (XEmbed) otherwise, which gives way to a
// StatusNotifierItem when a watcher comes. The item registers with every
// watcher that comes. Menu events go to on_item; clicks on the icon to
// on_click. The menu opens on a right click.

#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "util/error.h"

namespace vantrel::linux_shell {

class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    virtual Status set_menu(const Menu& menu) = 0;
};

struct TrayCallbacks {
    std::function<void(TrayClick)> on_click;
    std::function<void(const std::string& item_id)> on_item;
};

Result<std::unique_ptr<TrayBackend>> make_tray(const TrayIconOptions& options, TrayCallbacks callbacks);
Result<std::unique_ptr<TrayBackend>> make_sni_tray(const TrayIconOptions& options,
                                                   TrayCallbacks callbacks);
Result<std::unique_ptr<TrayBackend>> make_status_icon_tray(const TrayIconOptions& options,
                                                           TrayCallbacks callbacks);
// True when org.kde.StatusNotifierWatcher has an owner on the session bus.
bool status_notifier_watcher_present();

}  // namespace vantrel::linux_shell
