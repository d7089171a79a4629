/*
 * Carries out on X11 what a window manager would do for the overlay windows: the override-redirect
 * flag, raising and focusing, handing the focus back to another program's window, seat grabs and
 * drag moves. Every per-window function goes through native(), so on a non-X11 backend or before
 * realization they do nothing or fall back to plain GTK calls. foreign_focus() is read before an
 * overlay takes the focus, and its result is later given to give_focus_back(). X requests that may
 * reach a window already gone run inside GDK error traps, so such errors are dropped.
 */
#include "platform/linux/gtk/window_manager.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/x11/x11_screen.h"

namespace vantrel::linux_shell {

namespace {

// Null for a null window, for a widget not yet realized (it has no GdkWindow then), or for a
// GdkWindow of another backend.
GdkWindow* native(GtkWindow* window) {
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk : nullptr;
}

}  // namespace

// Both conditions are needed: a window with no decorations that stays resizable is still managed.
bool without_window_manager(const WindowOptions& options) { return !options.decorations && !options.resizable; }

void set_override_redirect(GtkWindow* window, bool override_redirect) {
    // Without realizing, native() would find no GdkWindow and the flag would silently not be set.
    gtk_widget_realize(GTK_WIDGET(window));
    if (GdkWindow* gdk = native(window)) gdk_window_set_override_redirect(gdk, override_redirect);
}

bool is_override_redirect(GtkWindow* window) {
    GdkWindow* gdk = native(window);
    if (!gdk) return false;
    // XGetWindowAttributes returns zero on failure, and the && then yields false.
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) &&
           attributes.override_redirect;
}

void take_focus(GtkWindow* window) {
    GdkWindow* gdk = native(window);
    // Managed windows, and any window that is not on X11, ask the window manager through
    // gtk_window_present instead.
    if (!gdk || !is_override_redirect(window)) {
        gtk_window_present(window);
        return;
    }
    // X refuses the focus for a window that is not viewable, so an unmapped override-redirect
    // window is left as it is.
    if (!gdk_window_is_viewable(gdk)) return;
    gdk_window_raise(gdk);
    GdkDisplay* display = gdk_window_get_display(gdk);
    // The window may go before the server gets to the request.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
}

std::optional<unsigned long> foreign_focus() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // The root window counts as nowhere, like None and PointerRoot.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(dpy)) return std::nullopt;
    // An X window that GDK knows on this display is one of this program's own windows.
    if (gdk_x11_window_lookup_for_display(display, focus)) return std::nullopt;
    return focus;
}

bool focus_is_foreign() { return foreign_focus().has_value(); }

void give_focus_back(unsigned long xid) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    // A window that is gone, or no longer on the screen, is left alone.
    if (XGetWindowAttributes(dpy, xid, &attributes) && attributes.map_state == IsViewable) {
        XSetInputFocus(dpy, xid, RevertToPointerRoot, CurrentTime);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

// False without an X11 GdkWindow, while the window is unmapped, or without a seat; X refuses to
// grab for a window that is not viewable.
bool grab_input(GtkWindow* window) {
    GdkWindow* gdk = native(window);
    if (!gdk || !gdk_window_is_viewable(gdk)) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    if (!seat) return false;
    // Owner events: the program's own windows (the selectors of the other
    // monitors) get their events as they would without the grab.
    const GdkGrabStatus status =
        gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) debug_log("grab refused: " + std::to_string(int(status)));
    return status == GDK_GRAB_SUCCESS;
}

void release_input(GtkWindow* window) {
    GdkWindow* gdk = native(window);
    // Falls back to the default display, so the ungrab still happens when the window is gone.
    GdkSeat* seat = gdk_display_get_default_seat(gdk ? gdk_window_get_display(gdk) : gdk_display_get_default());
    if (seat) gdk_seat_ungrab(seat);
}

// With a press at (500, 300) and the origin at (400, 250), the offset is (100, 50); the pointer at
// (520, 310) puts the origin at (420, 260).
void MoveDrag::follow(int x, int y) const {
    if (GdkWindow* gdk = native(window_)) x_move_window(gdk, Point{x - dx_, y - dy_});
}

}  // namespace vantrel::linux_shell
