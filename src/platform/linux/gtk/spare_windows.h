#pragma once
// Windows the shell builds ahead of time. For every label it has built, the
// shell keeps one hidden window with the same options whose page is loaded
// and held (see bridge_script.h): a later build with exactly those options
// takes it, and its page's calls go through from then on, as a new window's
// would. Before that, the spare is drawn once where nobody can see or reach
// it (WebWindow::draw_unseen), at the size the label's last window had, so
// that showing it costs no more than showing a window again.
//
// Spare windows are the shell's own: they are in no window list, and their
// held pages call nothing and, once drawn, draw nothing more. They are built
// one at a time, for labels that have no open window, and only once the
// shell has been quiet for a while (no window built, closed or loading its
// page), so that they never slow a window on its way to the screen; and only
// after a label was first built: a program idle in the tray has none, nor a
// web process. They are built in the order their labels were last built,
// so the windows of one use come back in the order that use opened them.
// While held (a recording's capture runs) none is built: drawing a page
// takes the X server's time, and the capture's reads of the screen would
// wait for it. release() lets go of all of them until the next build.
//
// A spare is made for the desktop of its time, with or without a
// compositing manager, and handed out only on the same kind: when the
// compositor comes or goes, the spares of the other kind are dropped and
// built again.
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
    // label is built with them. Ends a release.
    std::shared_ptr<WebWindow> take(const WindowOptions& options);
    // Something happened (a window built, closed, or done loading its
    // page): spares wait for the next quiet time.
    void postpone();
    // The shell's compositing mode changed: drops the spares made for the
    // other one; new ones follow in the next quiet time.
    void compositing_changed();
    // While held, no spare is built (one being drawn is finished); when
    // let go, the first follows after a short time unless a window is
    // built first (closing windows puts no window on its way to the
    // screen); the others as usual.
    void hold(bool held);
    // The size the next spare of this label is drawn at.
    void note_size(const std::string& label, Size physical);
    // A spare's view, whose web process a new view may share; null if none.
    WebKitWebView* any_view() const;
    // Destroys every spare and builds none until the next take().
    void release();
    // Destroys every spare; builds no more.
    void clear();

private:
    static gboolean on_quiet(gpointer self);
    static gboolean on_next(gpointer self);
    void build_next();
    void drawn(const std::string& label);
    void destroy_all();

    LinuxShell& shell_;
    struct Wanted {
        WindowOptions options;
        uint64_t built = 0;  // when the label was last built, in build order
    };
    std::map<std::string, Wanted> wanted_;                        // by label
    uint64_t builds_ = 0;
    std::map<std::string, Size> sizes_;                           // by label
    std::map<std::string, std::shared_ptr<WebWindow>> spares_;    // by label
    std::string drawing_;  // the label whose spare is being drawn; empty if none
    guint quiet_source_ = 0;
    guint next_source_ = 0;
    bool resting_ = false;  // released: no spares until the next take()
    bool cleared_ = false;
    bool held_ = false;
    bool catching_up_ = false;  // a capture ended and no spare was built since
};

}  // namespace vantrel::linux_shell
