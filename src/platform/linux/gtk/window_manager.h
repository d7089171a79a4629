#pragma once
// What the overlay windows do with, or rather without, the X window
// manager. An overlay window is override-redirect: no window manager moves,
// resizes, tiles, frames or decorates it, lists it for Alt+Tab or a task
// bar, or keeps it on a monitor; it stays exactly where the program puts it,
// and its input shape alone decides where the mouse passes through. The
// price is what a window manager otherwise does for a window: giving it the
// keyboard focus, giving the focus back to the user's window when it goes,
// and moving it when the user drags it. Those are here.
//
// Main thread only; everything uses GDK's X connection.

#include <gtk/gtk.h>

#include <optional>

#include "platform/shell.h"

namespace vantrel::linux_shell {

// Whether a window of these options does without the window manager: one
// with no decorations that the user may not resize needs nothing from it.
bool without_window_manager(const WindowOptions& options);

// Makes the window override-redirect or managed again; realizes it first.
// Takes effect at its next map.
void set_override_redirect(GtkWindow* window, bool override_redirect);
// Whether the realized window is override-redirect (asks the X server).
bool is_override_redirect(GtkWindow* window);

// Raises the mapped window above its siblings and gives it the keyboard
// focus. An override-redirect window gets the focus from the X server
// itself; a managed one asks the window manager.
void take_focus(GtkWindow* window);

// The X window that has the keyboard focus, when it belongs to another
// program; none when the focus is on one of this program's windows, on the
// root window, or nowhere.
std::optional<unsigned long> foreign_focus();
// Whether the keyboard focus is on another program's window.
bool focus_is_foreign();
// Gives the keyboard focus back to that window, if it is still on the
// screen.
void give_focus_back(unsigned long xid);

// The pointer and the keyboard for the mapped window: its presses, moves
// and keys come to it wherever the pointer and the focus are. Other windows
// of the program get theirs as usual. False when another program holds a
// grab. Ended by release_input(), and by the X server when the window is
// unmapped or destroyed.
bool grab_input(GtkWindow* window);
void release_input(GtkWindow* window);

// A window moved by the user's drag, from a press at `press` (root,
// physical pixels) while the window's origin was at `origin`: each move of
// the pointer puts the window's origin where the press's offset says. The
// button's implicit grab brings every move and the release to the window,
// also outside it; the release itself stays the page's.
class MoveDrag {
public:
    MoveDrag(GtkWindow* window, Point press, Point origin)
        : window_(window), dx_(press.x - origin.x), dy_(press.y - origin.y) {}
    // The pointer is at (x, y) on the root window, physical pixels.
    void follow(int x, int y) const;

private:
    GtkWindow* window_;
    int dx_;
    int dy_;
};

}  // namespace vantrel::linux_shell
