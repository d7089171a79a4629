// screen_probe: input through XTest and the time until one pixel of the
// screen changes (the overlay latency benchmark's eye and hand).
//
//   screen_probe pixel X Y            prints the pixel as rrggbb
//   screen_probe compositor           waits (10 s at most) until a compositing
//                                     manager owns the screen, then has it
//                                     paint the whole screen once
//   screen_probe move X Y             moves the pointer
//   screen_probe ACTION X Y [--not rrggbb]... [--equals rrggbb] [--timeout-ms N]
//
// ACTION is key:NAMES (key names joined by "+", e.g. key:ctrl+shift+5 or
// key:Escape), drag:X0,Y0,X1,Y1 (press, move in steps, release) or
// click:X,Y. The pixel at (X, Y) is read just before the action's last event
// (the key press, the button release); the clock starts when that event has
// been sent. The pixel is then read every millisecond until it differs from
// the value read before and from every --not value (with --equals: until it
// is that value). Prints "<milliseconds> <rrggbb>"; exits 1 on timeout
// (default 10 s).
//
// Reads of the root window return what is on the screen, also under a
// compositor (it paints the root window).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

Display* dpy = nullptr;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void sleep_ms(double ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>((ms - int(ms / 1000) * 1000) * 1e6)};
    while (nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screen_probe: cannot read the screen at %d,%d\n", x, y);
        std::exit(2);
    }
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: screen_probe pixel X Y | compositor | move X Y |\n"
                 "       screen_probe key:NAMES|drag:X0,Y0,X1,Y1|click:X,Y X Y [--not rrggbb]... "
                 "[--equals rrggbb] [--timeout-ms N]\n");
    std::exit(2);
}

int to_int(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end) usage();
    return static_cast<int>(v);
}

std::vector<int> numbers(const std::string& text, size_t count) {
    std::vector<int> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(to_int(text.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    if (out.size() != count) usage();
    return out;
}

KeyCode keycode(const std::string& name) {
    std::string sym = name == "ctrl" ? "Control_L" : name == "shift" ? "Shift_L" : name == "alt" ? "Alt_L" : name;
    KeySym keysym = XStringToKeysym(sym.c_str());
    KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
    if (code == 0) {
        std::fprintf(stderr, "screen_probe: no key %s\n", name.c_str());
        std::exit(2);
    }
    return code;
}

void move(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

// An action is sent in three steps: prepare() sends everything before its
// last event, finish() sends that event (the last key's press, else the
// left button's release), release() lets the keys go.
struct Action {
    std::vector<KeyCode> keys;  // key chord
};

void press_at(int x, int y) {
    move(x, y);
    sleep_ms(30);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
}

Action prepare(const std::string& spec) {
    Action a;
    if (spec.starts_with("key:")) {
        std::string names = spec.substr(4);
        size_t start = 0;
        while (start <= names.size()) {
            size_t plus = names.find('+', start);
            if (plus == std::string::npos) plus = names.size();
            a.keys.push_back(keycode(names.substr(start, plus - start)));
            start = plus + 1;
        }
        for (size_t i = 0; i + 1 < a.keys.size(); ++i) XTestFakeKeyEvent(dpy, a.keys[i], True, CurrentTime);
        XFlush(dpy);
    } else if (spec.starts_with("drag:")) {
        auto v = numbers(spec.substr(5), 4);
        press_at(v[0], v[1]);
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            sleep_ms(15);
            move(v[0] + (v[2] - v[0]) * i / steps, v[1] + (v[3] - v[1]) * i / steps);
        }
        // Let the page draw the last move, so the pixel read before is the one shown.
        sleep_ms(150);
    } else if (spec.starts_with("click:")) {
        auto v = numbers(spec.substr(6), 2);
        press_at(v[0], v[1]);
        sleep_ms(30);
    } else {
        usage();
    }
    return a;
}

void finish(const Action& a) {
    if (!a.keys.empty()) {
        XTestFakeKeyEvent(dpy, a.keys.back(), True, CurrentTime);
        XFlush(dpy);
    } else {
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
    }
}

void release(const Action& a) {
    for (size_t i = a.keys.size(); i-- > 0;) XTestFakeKeyEvent(dpy, a.keys[i], False, CurrentTime);
    XFlush(dpy);
}

int wait_compositor() {
    Atom selection = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy))).c_str(), False);
    const double deadline = now_ms() + 10000;
    while (XGetSelectionOwner(dpy, selection) == None) {
        if (now_ms() > deadline) {
            std::fprintf(stderr, "screen_probe: no compositing manager\n");
            return 1;
        }
        sleep_ms(10);
    }
    // The compositor paints the screen only where something changed: map
    // and unmap a window over all of it once, so that it paints it all.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    ::Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                                   DisplayHeight(dpy, DefaultScreen(dpy)), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(dpy, cover);
    XSync(dpy, False);
    sleep_ms(100);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "screen_probe: cannot open the display\n");
        return 2;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "screen_probe: the X server has no XTest\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "compositor") return wait_compositor();
    if (argc < 4) usage();
    const int x = to_int(argv[2]), y = to_int(argv[3]);
    if (command == "pixel") {
        std::printf("%06lx\n", pixel(x, y));
        return 0;
    }
    if (command == "move") {
        move(x, y);
        XSync(dpy, False);
        return 0;
    }

    std::vector<unsigned long> others;
    bool until_equal = false;
    unsigned long target = 0;
    double timeout_ms = 10000;
    for (int i = 4; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (opt == "--not") others.push_back(std::strtoul(value, nullptr, 16));
        else if (opt == "--equals") until_equal = true, target = std::strtoul(value, nullptr, 16);
        else if (opt == "--timeout-ms") timeout_ms = to_int(value);
        else usage();
    }

    Action action = prepare(command);
    const unsigned long before = pixel(x, y);
    finish(action);
    const double start = now_ms();
    release(action);
    unsigned long seen = before;
    for (double next = start + 1;; next += 1) {
        seen = pixel(x, y);
        bool done = until_equal ? seen == target : seen != before;
        for (unsigned long o : others) done = done && seen != o;
        if (done) break;
        if (now_ms() - start > timeout_ms) {
            std::fprintf(stderr, "screen_probe: the pixel at %d,%d stayed %06lx for %.0f ms\n", x, y, seen,
                         timeout_ms);
            return 1;
        }
        const double wait = next - now_ms();
        if (wait > 0) sleep_ms(wait);
    }
    std::printf("%.1f %06lx\n", now_ms() - start, seen);
    return 0;
}
