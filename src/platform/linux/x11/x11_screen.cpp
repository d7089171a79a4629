#include "platform/linux/x11/x11_screen.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; this file means vantrel::Status.
#undef Status

namespace vantrel::linux_shell {

namespace {
Display* gdk_xdisplay() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return gdk_x11_display_get_xdisplay(d);
}
}  // namespace

double xft_dpi_from_resources(const char* resources) {
    if (!resources) return 0;
    std::string_view all(resources);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        auto line = all.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view key = "Xft.dpi:";
        if (!line.starts_with(key)) continue;
        std::string value(line.substr(key.size()));
        char* tail = nullptr;
        double dpi = std::strtod(value.c_str(), &tail);
        if (tail != value.c_str() && dpi > 0) return dpi;
    }
    return 0;
}

double x_scale_factor() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return 1.0;
    // Read the property afresh: XResourceManagerString is a copy made when
    // the connection opened.
    Atom prop = XInternAtom(dpy, "RESOURCE_MANAGER", True);
    if (prop == None) return 1.0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    double dpi = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        std::string text(reinterpret_cast<char*>(data), count);
        dpi = xft_dpi_from_resources(text.c_str());
        XFree(data);
    }
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

Result<std::vector<MonitorInfo>> x_monitors() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return fail("no X display");
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (!list) return fail("could not list the monitors");
    double scale = x_scale_factor();
    std::vector<MonitorInfo> out;
    for (int i = 0; i < count; ++i) {
        MonitorInfo m;
        m.left = list[i].x;
        m.top = list[i].y;
        m.pixel_width = static_cast<uint32_t>(list[i].width);
        m.pixel_height = static_cast<uint32_t>(list[i].height);
        m.scale_factor = scale;
        m.handle = static_cast<uint64_t>(i) + 1;
        out.push_back(m);
    }
    XRRFreeMonitors(list);
    if (out.empty()) return fail("no monitor found");
    return out;
}

Result<Point> x_pointer() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return fail("no X display");
    ::Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
        return fail("the pointer is on another screen");
    }
    return Point{rx, ry};
}

}  // namespace vantrel::linux_shell
