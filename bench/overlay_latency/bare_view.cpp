// bare_view: the floor of the overlay latency benchmark. The least a GTK
// program does to put a web page over the whole screen: an undecorated,
// keep-above RGBA window holding a WebKitGTK view with a transparent
// background (WebKit's default compositing mode, the only one in which
// WebKitGTK 2.50 draws a see-through page right), on a page served by a URI
// scheme of its own whose one script dims the screen and shows a line of
// text.
//
//   bare_view [--reshow] [--key KEY]
//
// Ctrl+Shift+KEY (default 6; grabbed on the root window) opens such a
// window (shown once its page has loaded), the next press closes it, and so
// on. The first window's view starts the web process; it is only hidden
// when closed and stays alive. Every later window holds a new view related
// to it, so that it runs in that web process, which is already running;
// with --reshow there are no later windows: the first one is shown again.
// A line "release" on stdin destroys every window and view and the web
// context, so that the next window starts a new web process; bare_view
// answers "released". Prints "ready" once the key is grabbed.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* page_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
    "background:transparent;overflow:hidden}</style></head><body>"
    "<script src=\"page.js\"></script></body></html>";

constexpr const char* page_js =
    "const shade = document.createElement('div');\n"
    "shade.style.cssText = 'position:fixed;inset:0;background:#00000059;font:14px sans-serif';\n"
    "const hint = document.createElement('div');\n"
    "hint.textContent = 'Drag to select the area to record';\n"
    "hint.style.cssText = 'position:absolute;top:32px;left:50%;transform:translateX(-50%);"
    "background:#1e1e1ee6;color:#fff;border-radius:8px;padding:10px 18px';\n"
    "shade.appendChild(hint);\n"
    "document.body.appendChild(shade);\n";

struct Floor {
    bool reshow = false;
    WebKitWebContext* context = nullptr;
    GtkWidget* anchor_window = nullptr;  // the first window, hidden when closed
    WebKitWebView* anchor_view = nullptr;
    GtkWidget* shown = nullptr;
    KeyCode keycode = 0;
};

Floor floor_state;

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const bool script = path && std::strcmp(path, "/page.js") == 0;
    const char* body = script ? page_js : page_html;
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                     script ? "text/javascript" : "text/html");
    g_object_unref(stream);
}

GtkWidget* new_window(WebKitWebView** view_out) {
    Floor& f = floor_state;
    if (!f.context) {
        f.context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(f.context, "floor", serve, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(f.context),
                                                              "floor");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);

    WebKitWebView* view;
    if (f.anchor_view) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", f.anchor_view, nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", f.context, nullptr));
    }
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    gtk_widget_set_size_request(GTK_WIDGET(view), area.width, area.height);
    gtk_window_move(GTK_WINDOW(window), area.x, area.y);
    webkit_web_view_load_uri(view, "floor://localhost/page.html");
    gtk_widget_show(GTK_WIDGET(view));
    *view_out = view;
    return window;
}

void toggle() {
    Floor& f = floor_state;
    if (f.shown) {
        if (f.shown == f.anchor_window) gtk_widget_hide(f.shown);
        else gtk_widget_destroy(f.shown);
        f.shown = nullptr;
        return;
    }
    if (f.reshow && f.anchor_window) {
        gtk_widget_show(f.anchor_window);
        f.shown = f.anchor_window;
        return;
    }
    WebKitWebView* view = nullptr;
    GtkWidget* window = new_window(&view);
    if (!f.anchor_window) {
        f.anchor_window = window;
        f.anchor_view = view;
    }
    // Shown once its page has loaded. Shown before, its first draw would
    // find no picture yet, and WebKit then blocks the main thread for up to
    // 500 ms waiting for one, while the page it waits for is served by that
    // same thread.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer window) {
                         if (event == WEBKIT_LOAD_FINISHED && floor_state.shown == window) {
                             gtk_widget_show(GTK_WIDGET(window));
                         }
                     }),
                     window);
    f.shown = window;
}

void release() {
    Floor& f = floor_state;
    if (f.shown && f.shown != f.anchor_window) gtk_widget_destroy(f.shown);
    if (f.anchor_window) gtk_widget_destroy(f.anchor_window);
    f.shown = f.anchor_window = nullptr;
    f.anchor_view = nullptr;
    if (f.context) g_object_unref(f.context);
    f.context = nullptr;
    std::printf("released\n");
    std::fflush(stdout);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (line && std::strncmp(line, "release", 7) == 0) release();
    g_free(line);
    return G_SOURCE_CONTINUE;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress || ev->xkey.window != ev->xkey.root) return GDK_FILTER_CONTINUE;
    if (ev->xkey.keycode != floor_state.keycode) return GDK_FILTER_CONTINUE;
    toggle();
    return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const char* key = "6";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reshow") == 0) {
            floor_state.reshow = true;
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            key = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bare_view [--reshow] [--key KEY]\n");
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    GdkDisplay* gdisplay = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    KeySym keysym = XStringToKeysym(key);
    floor_state.keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
    if (floor_state.keycode == 0) {
        std::fprintf(stderr, "bare_view: no key %s\n", key);
        return 2;
    }
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned int lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(dpy, floor_state.keycode, ControlMask | ShiftMask | lock, DefaultRootWindow(dpy), True,
                 GrabModeAsync, GrabModeAsync);
    }
    XSync(dpy, False);
    if (gdk_x11_display_error_trap_pop(gdisplay) != 0) {
        std::fprintf(stderr, "bare_view: Ctrl+Shift+%s is held by another program\n", key);
        return 1;
    }
    gdk_window_add_filter(nullptr, filter, nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
    g_io_channel_unref(in);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
