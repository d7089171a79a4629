// draw_count: how often windows are drawn, as the compositing manager sees
// it (the recording CPU benchmark's eye on the overlay pages).
//
//   draw_count SECONDS WINDOW...
//
// Watches each window (an X id, decimal or 0x-hex) with XDamage for SECONDS
// and prints one line per window: "<id> <draws>", where a draw is a damage
// report after the last one was taken: what a client puts on the window in
// one go counts once, whatever its shape. A window that goes away counts
// what it drew until then.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "util/float_format.h"

namespace {

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: draw_count SECONDS WINDOW...\n");
        return 2;
    }
    const auto seconds = vantrel::parse_float(argv[1]);
    if (!seconds) {
        std::fprintf(stderr, "usage: draw_count SECONDS WINDOW...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "draw_count: cannot open the display\n");
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
        std::fprintf(stderr, "draw_count: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);  // a window may close while it is watched
    struct Watched {
        Window window;
        Damage damage;
        long draws;
    };
    std::vector<Watched> watched;
    for (int i = 2; i < argc; ++i) {
        Window w = std::strtoul(argv[i], nullptr, 0);
        watched.push_back({w, XDamageCreate(dpy, w, XDamageReportNonEmpty), 0});
    }
    XSync(dpy, False);
    for (auto& w : watched) XDamageSubtract(dpy, w.damage, None, None);  // what came before
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }

    const double end = now_s() + *seconds;
    for (double left; (left = end - now_s()) > 0;) {
        if (!XPending(dpy)) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, int(left * 1000) + 1) < 0 && errno != EINTR) break;
            if (!XPending(dpy)) continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != event_base + XDamageNotify) continue;
        auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
        for (auto& w : watched) {
            if (w.damage == d->damage) {
                ++w.draws;
                XDamageSubtract(dpy, w.damage, None, None);
            }
        }
    }
    for (auto& w : watched) std::printf("0x%lx %ld\n", w.window, w.draws);
    XCloseDisplay(dpy);
    return 0;
}
