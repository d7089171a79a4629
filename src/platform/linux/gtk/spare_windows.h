#pragma once
// Windows the shell builds ahead of time. For every label it has built, the
// shell keeps one hidden window with the same options whose page is loaded
// but held (see bridge_script.h): a later build with exactly those options
// takes it, and its page starts then, as a new window's page would. Such a
// window skips the start of a web view and the load of its page; what is
// left is its page's first frame.
//
// Spare windows are the shell's own: they are in no window list, and their
// held pages run nothing and call nothing. They are built only once the
// shell has been quiet for a while (no window built, closed or loading its
// page), so that they never slow a window on its way to the screen, and only
// after a label was first built: a program idle in the tray has none, nor a
// web process.
//
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace vantrel::linux_shell {

class LinuxShell;
class WebWindow;

class SpareWindows {
public:
    explicit SpareWindows(LinuxShell& shell) : shell_(shell) {}
    ~SpareWindows();
    SpareWindows(const SpareWindows&) = delete;
    SpareWindows& operator=(const SpareWindows&) = delete;

    // The spare window built with exactly these options, no longer spare;
    // null when there is none. Remembers the options: the next spare of this
    // label is built with them.
    std::shared_ptr<WebWindow> take(const WindowOptions& options);
    // Something happened (a window built, closed, or done loading its
    // page): spares wait for the next quiet time.
    void postpone();
    // A spare's view, whose web process a new view may share; null if none.
    WebKitWebView* any_view() const;
    // Destroys every spare; builds no more.
    void clear();

private:
    static gboolean on_quiet(gpointer self);
    void build_missing();

    LinuxShell& shell_;
    std::map<std::string, WindowOptions> wanted_;                 // by label
    std::map<std::string, std::shared_ptr<WebWindow>> spares_;    // by label
    guint quiet_source_ = 0;
    bool cleared_ = false;
};

}  // namespace vantrel::linux_shell
