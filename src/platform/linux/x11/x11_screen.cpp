/*
 * Lists the monitors, the scale, the pointer position and native window positions straight from
 * the X server, through the Xlib connection behind GDK's default display. Each function first gets
 * that connection through gdk_xdisplay or from the window itself. When GDK is not running on X11,
 * the functions return a "no X display" failure, nothing, or do nothing. The scale comes from GDK:
 * its integer window scale times its text resolution over 96.
 */
#include "platform/linux/x11/x11_screen.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; this file means vantrel::Status.
#undef Status

namespace vantrel::linux_shell {

namespace {
// Null when there is no default display or it belongs to another GDK backend; every caller treats
// that as "no X display".
Display* gdk_xdisplay() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return gdk_x11_display_get_xdisplay(d);
}
}  // namespace

// Only monitor 0's factor is read, and it is clamped to at least 1; with no display or monitor the
// result is 1.
int gdk_window_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

double overlay_scale_factor() {
    GdkScreen* screen = gdk_screen_get_default();
    // The resolution GTK renders text at: Xft.dpi (from the desktop's
    // settings or the X resources as they were when the program started)
    // times GDK_DPI_SCALE. WebKit zooms its pages by it over 96.
    // An unknown one (-1) is the 96 of X's default.
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    // With window scale 1 and an unknown resolution of -1, this gives 1 × 1.0 = 1.
    return gdk_window_scale() * (dpi > 0 ? dpi / 96.0 : 1.0);
}

Result<std::vector<MonitorInfo>> x_monitors() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return fail("no X display");
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (!list) return fail("could not list the monitors");
    double scale = overlay_scale_factor();
    std::vector<MonitorInfo> out;
    for (int i = 0; i < count; ++i) {
        MonitorInfo m;
        m.left = list[i].x;
        m.top = list[i].y;
        m.pixel_width = static_cast<uint32_t>(list[i].width);
        m.pixel_height = static_cast<uint32_t>(list[i].height);
        m.scale_factor = scale;
        // Starting at 1 means no monitor's handle is 0.
        m.handle = static_cast<uint64_t>(i) + 1;
        out.push_back(m);
    }
    // The list is freed before the empty check, so both of the exits that follow release it.
    XRRFreeMonitors(list);
    // A server that reports no active monitor gives a failure, not an empty list.
    if (out.empty()) return fail("no monitor found");
    return out;
}

Result<Point> x_pointer() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return fail("no X display");
    ::Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is not on this root's screen; rx and ry are
    // root coordinates.
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
        return fail("the pointer is on another screen");
    }
    return Point{rx, ry};
}

void x_move_window(GdkWindow* window, Point physical) {
    // Does nothing for windows on another backend; the position goes to X directly, past GDK's
    // scaling.
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    XMoveWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), physical.x, physical.y);
}

std::optional<Point> x_window_origin(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    Display* dpy = GDK_WINDOW_XDISPLAY(window);
    ::Window child = 0;
    int x = 0, y = 0;
    // Maps the window's own (0,0) into root coordinates; False when the window and root are on
    // different screens.
    if (!XTranslateCoordinates(dpy, GDK_WINDOW_XID(window), DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return Point{x, y};
}

}  // namespace vantrel::linux_shell
