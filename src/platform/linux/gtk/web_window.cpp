// One overlay window: GtkWindow + WebKitWebView, the page-to-native call
// and the shell commands a page may be granted.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/linux/gtk/bridge_script.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/see_through.h"
#include "platform/linux/gtk/window_manager.h"
#include "platform/linux/x11/x11_screen.h"
#include "util/float_format.h"
#include "util/json_strict.h"
#include "util/shown_text.h"

namespace vantrel::linux_shell {

namespace {

constexpr std::string_view own_origin = "vantrel://localhost/";
constexpr const char* channel_name = "vantrel";
constexpr const char* opened_channel_name = "vantrel_opened";
constexpr const char* drawn_channel_name = "vantrel_drawn";
// A held page that has not said it is drawn by then (a page that failed,
// say) is unmapped all the same: an unseen window must not stay mapped.
constexpr guint unseen_limit_ms = 10000;
// A window shown only once its page has drawn is shown all the same when
// the page has not drawn by then (a page that failed, a hung web process):
// it must still be there to be closed. Longer than a loaded machine takes
// to draw a page.
constexpr guint first_view_limit_ms = 20000;
// How far beyond the screen's top-left corner an unseen window lies: X
// puts every monitor at non-negative coordinates, and the margin keeps a
// compositor's shadow of the window off the screen too.
constexpr int unseen_margin = 256;
// How long the page of a window with a dismiss command has to answer Esc or
// a right click itself before the shell sends that command: far longer
// than a working page takes, short enough for a user who waits.
constexpr guint dismiss_wait_ms = 400;
constexpr double default_logical_width = 800;
constexpr double default_logical_height = 600;

Status closed_error() { return fail("the window is closed"); }

// GTK's units are `scale` physical pixels: a length is rounded down into
// them, a position too (towards the top-left, also left of the origin).
int to_logical(int physical, int scale) {
    if (scale <= 1) return physical;
    return physical >= 0 ? physical / scale : -((-physical + scale - 1) / scale);
}

bool is_own_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with(own_origin);
}

// Lets every press and move on the window pass to whatever lies below it
// (takes_input false), or gives the whole window its input again.
void set_takes_input(GdkWindow* gdk, bool takes_input) {
    if (takes_input) {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        return;
    }
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
}

}  // namespace

WebWindow::WebWindow(LinuxShell& shell, std::string label, bool resizable)
    : shell_(shell), label_(std::move(label)), resizable_(resizable) {}

WebWindow::~WebWindow() {
    if (reload_source_) g_source_remove(reload_source_);
    if (dismiss_source_) g_source_remove(dismiss_source_);
}

int WebWindow::gdk_scale() const {
    return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

Status WebWindow::create(const WindowOptions& options, WebKitWebView* related, bool held) {
    options_ = options;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_decorated(window_, options.decorations);
    // GTK keeps a window it may not resize at least as large as its content,
    // and a page lays itself out at the size its view has: such a window
    // could grow but never shrink. So GTK may resize every window, and
    // set_size() pins one that the user may not resize to its size.
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_keep_above(window_, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options.skip_taskbar);
    gtk_window_set_focus_on_map(window_, options.focused);
    composited_ = shell_.composited();
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        // The RGBA visual also without a compositor: one that starts later
        // then shows the window see-through at once.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        // Before the view's own drawing: the picture lies under the page.
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
        g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    }

    const double scale = overlay_scale_factor();
    ucm_ = webkit_user_content_manager_new();
    std::string source = bridge_source(held);
    if (scale != gdk_window_scale()) {
        // WebKit zooms the pages by GTK's text scale itself, but its
        // devicePixelRatio is GDK's window scale alone: the pages would
        // compute physical pixels wrongly without this. The number is part
        // of the script that also carries the bridge: written with "." in
        // every locale, or the whole script fails.
        source += "Object.defineProperty(window, 'devicePixelRatio', { get: () => " + format_float(scale) + " });\n";
    }
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, channel_name,
                                                                           nullptr);
    g_signal_connect(ucm_, "script-message-with-reply-received::vantrel",
                     G_CALLBACK(on_script_message), this);
    released_ = !held;
    if (held) {
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, opened_channel_name,
                                                                               nullptr);
        g_signal_connect(ucm_, "script-message-with-reply-received::vantrel_opened",
                         G_CALLBACK(on_opened_ask), this);
    }
    if (held || options.grab_input) {
        webkit_user_content_manager_register_script_message_handler(ucm_, drawn_channel_name);
        g_signal_connect(ucm_, "script-message-received::vantrel_drawn", G_CALLBACK(on_drawn), this);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, debug_enabled());
    // One web process for every overlay page: a view in a process that runs
    // already draws its first frame far sooner than one that starts its own.
    view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", ucm_, "settings", settings,
                                                   nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                                   "user-content-manager", ucm_, "settings", settings,
                                                   nullptr));
    g_object_unref(settings);
    g_object_unref(ucm_);  // the view holds it
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // No native context menu over the overlay pages.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                           GdkEvent*, WebKitHitTestResult*,
                                                           gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    // Before the view's own handling: a key reaches the window first.
    if (!options.dismiss_command.empty()) {
        g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    // The window manager's close (Alt+F4, a close button of its own) is
    // refused: an overlay goes only when the program closes it, so a
    // recording never runs on without its toolbar. The pages have their own
    // ways out (Esc, Cancel, Done).
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);

    int w = static_cast<int>(std::lround(options.logical_width.value_or(default_logical_width) * scale));
    int h = static_cast<int>(std::lround(options.logical_height.value_or(default_logical_height) * scale));
    if (auto s = set_size(Size{static_cast<uint32_t>(std::max(1, w)), static_cast<uint32_t>(std::max(1, h))}); !s) {
        return s;
    }

    std::string url(own_origin);
    std::string_view rel = options.url;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    url += rel;
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (without_window_manager(options)) set_override_redirect(window_, true);
    if (held) {
        // Its native window and the view's drawing are made now, so that
        // showing it later has less to do.
        gtk_widget_realize(GTK_WIDGET(window_));
    } else if (options.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
    }
    return {};
}

gboolean WebWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->move_drag_) {
        const int scale = self->gdk_scale();
        self->move_drag_->follow(static_cast<int>(event->x_root * scale), static_cast<int>(event->y_root * scale));
    }
    return FALSE;  // the page sees the pointer move as well
}

gboolean WebWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The page gets the release: it tells a double click by the second press.
    if (event->button == 1) self->move_drag_.reset();
    return FALSE;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
        self->left_press_ = Point{static_cast<int32_t>(event->x_root), static_cast<int32_t>(event->y_root)};
        self->left_double_ = false;
    }
    // GDK follows the second press of a double click with this event.
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1) self->left_double_ = true;
    if (event->type == GDK_BUTTON_PRESS && event->button == 3) self->watch_dismiss();
    return FALSE;  // the page gets the press as well
}

gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_Escape) static_cast<WebWindow*>(data)->watch_dismiss();
    return FALSE;  // the page gets the key as well
}

void WebWindow::watch_dismiss() {
    // A spare's page is nobody's yet.
    if (options_.dismiss_command.empty() || dismiss_source_ || !released_) return;
    dismiss_source_ = g_timeout_add(dismiss_wait_ms, on_dismiss_due, this);
}

gboolean WebWindow::on_dismiss_due(gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->dismiss_source_ = 0;
    if (!self->window_ || self->closing_.load()) return G_SOURCE_REMOVE;
    const auto& handler = self->shell_.page_calls();
    if (!handler) return G_SOURCE_REMOVE;
    debug_log("the page of " + self->label_ + " did not answer; the shell sends " + self->options_.dismiss_command);
    handler(PageCall{self->label_, self->options_.dismiss_command, nlohmann::json::object()}, [](PageReply) {});
    return G_SOURCE_REMOVE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebWindow*>(data)->shell_.page_loaded();
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->web_process_gone_ = true;
    debug_log("the web process of " + self->label_ + " ended" +
              (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " (memory limit)" : ""));
    // An open window whose page ended (a crash, the kernel's OOM killer)
    // would stay blank, and its toolbar could no longer end the recording:
    // the page is loaded again and reads the state anew. A spare's page is
    // not: the spare is left for a new window when its label is built.
    if (self->released_ && reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) self->reload_page();
    // A page that may never answer again must not keep the pointer and the
    // keyboard from the rest of the screen.
    self->release_grab();
    self->move_drag_.reset();
    self->end_unseen();
    // Nothing will draw soon: the window is shown as it is.
    if (self->waiting_view_) self->reveal();
}

void WebWindow::reload_page() {
    if (reload_source_ || !view_) return;
    // A page that ends again as soon as it is loaded is loaded at most once
    // a second, not in a busy loop.
    constexpr gint64 one_second_us = 1000000;
    const gint64 since = g_get_monotonic_time() - last_reload_us_;
    const guint delay_ms = last_reload_us_ != 0 && since < one_second_us ? 1000 : 0;
    reload_source_ = g_timeout_add(delay_ms, on_reload, this);
}

gboolean WebWindow::on_reload(gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->reload_source_ = 0;
    if (!self->view_) return G_SOURCE_REMOVE;
    self->last_reload_us_ = g_get_monotonic_time();
    self->web_process_gone_ = false;
    debug_log("loading the page of " + self->label_ + " again");
    webkit_web_view_reload(self->view_);
    return G_SOURCE_REMOVE;
}

Status WebWindow::draw_unseen(std::optional<Size> physical, std::function<void()> done) {
    if (!window_) return closed_error();
    if (released_) return fail("only a held page is drawn unseen");
    if (physical) {
        if (auto s = set_size(*physical); !s) return s;
    }
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return fail("the window has no native window");
    // Override-redirect: no window manager places it on a monitor, lists
    // it, decorates it or gives it the focus. The empty input shape lets
    // every press and move pass to whatever lies below, were it ever there.
    gdk_window_set_override_redirect(gdk, TRUE);
    set_takes_input(gdk, false);
    move_out_of_sight();
    unseen_ = true;
    unseen_done_ = std::move(done);
    unseen_timeout_ = g_timeout_add(unseen_limit_ms, on_drawn_timeout, this);
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

void WebWindow::end_unseen() {
    if (!unseen_) return;
    unseen_ = false;
    if (unseen_timeout_) g_source_remove(unseen_timeout_);
    unseen_timeout_ = 0;
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    // The callback may drop the last reference to this window.
    auto keep = weak_from_this().lock();
    if (auto done = std::move(unseen_done_)) done();
}

void WebWindow::on_drawn(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->first_view_ = true;
    self->end_unseen();
    if (self->waiting_view_) self->reveal();
}

void WebWindow::move_out_of_sight() {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_move(window_, -std::min(w + unseen_margin, 30000), -std::min(h + unseen_margin, 30000));
}

void WebWindow::show_when_drawn() {
    // Mapped where nobody sees or reaches it: a view that is not mapped
    // draws nothing.
    set_override_redirect(window_, true);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    set_takes_input(gdk, false);
    move_out_of_sight();
    waiting_view_ = true;
    reveal_source_ = g_timeout_add(first_view_limit_ms, on_reveal_due, this);
    gtk_widget_show(GTK_WIDGET(window_));
    debug_log("window " + label_ + " shows once its page has drawn");
}

gboolean WebWindow::on_reveal_due(gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->reveal_source_ = 0;
    debug_log("the page of " + self->label_ + " has not drawn; its window shows all the same");
    self->reveal();
    return G_SOURCE_REMOVE;
}

void WebWindow::reveal() {
    if (!waiting_view_ || !window_) return;
    waiting_view_ = false;
    if (reveal_source_) g_source_remove(reveal_source_);
    reveal_source_ = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
        set_takes_input(gdk, !ignores_input_);
    }
    // Still out of sight: the picture is of the screen alone.
    if (options_.screen_under && !composited_) {
        take_screen_picture();
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }
    const int scale = gdk_scale();
    gtk_window_move(window_, to_logical(position_.x, scale), to_logical(position_.y, scale));
    place_exactly();
    shown_on_screen();
}

void WebWindow::shown_on_screen() {
    if (options_.grab_input && !grabbed_ && !web_process_gone_) {
        // Right after the map, in the same request stream: nothing the
        // user does from the moment the window is there goes elsewhere.
        grabbed_ = grab_input(window_);
        debug_log(std::string("window ") + label_ + (grabbed_ ? " has" : " could not take") +
                  " the pointer and the keyboard");
    }
    // A window focused when shown takes the focus unless another window was
    // given it explicitly since this one was asked to show (the selector
    // under the pointer, when the selectors' pages draw in another order).
    if (focus_wanted_ || (options_.focused && shell_.focus_requests() == show_focus_requests_)) give_focus();
    focus_wanted_ = false;
}

void WebWindow::give_focus() {
    shell_.focus_taken();
    take_focus(window_);
}

void WebWindow::release_grab() {
    if (!grabbed_) return;
    grabbed_ = false;
    release_input(window_);
}

gboolean WebWindow::on_drawn_timeout(gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->unseen_timeout_ = 0;
    self->end_unseen();
    return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->screen_picture_) self->screen_picture_->paint(cr, self->gdk_scale());
    return FALSE;  // the view draws its page over it
}

void WebWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<WebWindow*>(data)->apply_shape();
}

void WebWindow::apply_shape() {
    if (!window_) return;
    if (composited_ || options_.shape.kind == WindowShape::Kind::Whole) {
        if (shaped_) set_window_shape(GTK_WIDGET(window_), {});
        shaped_ = false;
        return;
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(window_), &allocation);
    if (shaped_ && allocation.width == shaped_width_ && allocation.height == shaped_height_) return;
    const double units_per_logical = overlay_scale_factor() / gdk_scale();
    set_window_shape(GTK_WIDGET(window_),
                     shape_rectangles(options_.shape, allocation.width, allocation.height, units_per_logical));
    shaped_ = true;
    shaped_width_ = allocation.width;
    shaped_height_ = allocation.height;
}

void WebWindow::take_screen_picture() {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    const int scale = gdk_scale();
    screen_picture_ = ScreenPicture::take(gtk_widget_get_screen(GTK_WIDGET(window_)), position_.x, position_.y,
                                          w * scale, h * scale);
    debug_log("window " + label_ + (screen_picture_ ? " shows the screen under its page" : " has no screen picture"));
}

void WebWindow::set_composited(bool composited) {
    if (composited == composited_) return;
    composited_ = composited;
    apply_shape();
    if (composited && screen_picture_ && window_) {
        // The real screen shows through now.
        screen_picture_.reset();
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The shell drops its reference to this window below; keep it alive
    // until this handler is done.
    auto keep = self->weak_from_this().lock();
    if (!self->web_process_gone_) self->shell_.window_closing(self->view_);
    self->release_grab();
    self->move_drag_.reset();
    if (self->reveal_source_) g_source_remove(self->reveal_source_);
    self->reveal_source_ = 0;
    self->waiting_view_ = false;
    self->hand_focus_back();
    // The content manager may outlive the view by a little; nothing it
    // receives from now on reaches this window.
    if (self->ucm_) g_signal_handlers_disconnect_by_data(self->ucm_, self);
    if (self->unseen_timeout_) g_source_remove(self->unseen_timeout_);
    self->unseen_timeout_ = 0;
    if (self->reload_source_) g_source_remove(self->reload_source_);
    self->reload_source_ = 0;
    if (self->dismiss_source_) g_source_remove(self->dismiss_source_);
    self->dismiss_source_ = 0;
    self->unseen_ = false;
    self->unseen_done_ = nullptr;
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->ucm_ = nullptr;
    self->screen_picture_.reset();
    self->asks_.clear();
    self->shell_.window_destroyed(*self);
}

Status WebWindow::set_position(Point p) {
    return on_main([&]() -> Status {
        if (!window_) return closed_error();
        position_ = p;
        exact_ = true;
        move_drag_.reset();
        if (waiting_view_) return {};  // it goes there when it shows
        int scale = gdk_scale();
        gtk_window_move(window_, to_logical(p.x, scale), to_logical(p.y, scale));
        place_exactly();
        return {};
    });
}

Status WebWindow::set_size(Size s) {
    return on_main([&]() -> Status {
        if (!window_) return closed_error();
        int scale = gdk_scale();
        int w = std::max(1, to_logical(static_cast<int>(s.width), scale));
        int h = std::max(1, to_logical(static_cast<int>(s.height), scale));
        gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
        if (!resizable_) {
            GdkGeometry fixed{};
            fixed.min_width = fixed.max_width = w;
            fixed.min_height = fixed.max_height = h;
            gtk_window_set_geometry_hints(window_, nullptr, &fixed,
                                          static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        }
        gtk_window_set_default_size(window_, w, h);
        gtk_window_resize(window_, w, h);
        if (released_) shell_.window_sized(label_, s);
        return {};
    });
}

Status WebWindow::show() {
    return on_main([&]() -> Status {
        if (!window_) return closed_error();
        if (waiting_view_) return {};
        const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
        show_focus_requests_ = shell_.focus_requests();
        if (options_.grab_input && !first_view_ && !mapped) {
            show_when_drawn();
            return {};
        }
        if (options_.screen_under && !composited_ && !mapped) take_screen_picture();
        gtk_widget_show(GTK_WIDGET(window_));
        place_exactly();
        if (!mapped) shown_on_screen();
        return {};
    });
}

void WebWindow::place_exactly() {
    const int scale = gdk_scale();
    if (!exact_ || scale <= 1 || (position_.x % scale == 0 && position_.y % scale == 0)) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return;  // not realized yet: show() comes back here
    const auto origin = x_window_origin(gdk);
    if (origin && origin->x == position_.x && origin->y == position_.y) return;
    x_move_window(gdk, position_);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // GTK puts the window back where its own units say whenever it sizes or
    // maps it; only that position is taken back, not one the window was
    // moved to otherwise.
    const int scale = self->gdk_scale();
    if (self->exact_ && event->x == to_logical(self->position_.x, scale) &&
        event->y == to_logical(self->position_.y, scale)) {
        self->place_exactly();
    }
    return FALSE;
}

Status WebWindow::set_focus() {
    return on_main([&]() -> Status {
        if (!window_) return closed_error();
        shell_.focus_requested();
        if (waiting_view_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
            focus_wanted_ = true;  // given when it shows
            if (!waiting_view_) gtk_window_present(window_);
            return {};
        }
        give_focus();
        return {};
    });
}

Status WebWindow::set_ignore_cursor_events(bool ignore) {
    return on_main([&]() -> Status {
        if (!window_) return closed_error();
        gtk_widget_realize(GTK_WIDGET(window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!gdk) return fail("the window has no native window");
        ignores_input_ = ignore;
        if (waiting_view_) return {};  // set when it shows
        set_takes_input(gdk, !ignore);
        return {};
    });
}

Status WebWindow::exclude_from_capture() {
    return fail("the X server cannot keep a window out of screen captures");
}

Result<double> WebWindow::scale_factor() {
    return on_main([&]() -> Result<double> {
        if (!window_) return std::unexpected(closed_error().error());
        return overlay_scale_factor();
    });
}

Result<Point> WebWindow::outer_position() {
    return on_main([&]() -> Result<Point> {
        if (!window_) return std::unexpected(closed_error().error());
        int x = 0, y = 0, scale = gdk_scale();
        if (scale > 1) {
            // GTK's position has lost what lies below its unit.
            if (auto origin = x_window_origin(gtk_widget_get_window(GTK_WIDGET(window_)))) return *origin;
        }
        gtk_window_get_position(window_, &x, &y);
        return Point{x * scale, y * scale};
    });
}

Result<Size> WebWindow::outer_size() {
    return on_main([&]() -> Result<Size> {
        if (!window_) return std::unexpected(closed_error().error());
        int w = 0, h = 0, scale = gdk_scale();
        gtk_window_get_size(window_, &w, &h);
        return Size{static_cast<uint32_t>(w * scale), static_cast<uint32_t>(h * scale)};
    });
}

void WebWindow::request_close() {
    closing_.store(true);
    std::weak_ptr<WebWindow> weak = weak_from_this();
    post_main([weak] {
        if (auto self = weak.lock(); self && self->window_) {
            self->hand_focus_back();
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        }
    });
}

void WebWindow::hand_focus_back() {
    // While the window is still mapped: one that goes with the focus sends
    // the focus to the root window first, and a window manager answers
    // that with a focus of its own choosing, after ours.
    if (released_ && options_.focused) shell_.focus_window_closing(*this);
}

bool WebWindow::page_is_own() const {
    return view_ && is_own_uri(webkit_web_view_get_uri(view_));
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (!is_own_uri(uri)) {
            debug_log(std::string("refused navigation to ") + (uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean WebWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The webcam page opens the camera; nothing else is granted.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && self->page_is_own()) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!self->page_is_own()) {
        webkit_script_message_reply_return_error_message(
            reply, "calls are accepted only from the program's own pages");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string json(text ? text : "");
    g_free(text);
    self->handle_call(json, jsc_value_get_context(value), reply);
    return TRUE;
}

// Keeps what an asynchronous answer needs; the answer is always given on
// the main thread.
struct PendingReply {
    JSCContext* ctx;
    WebKitScriptMessageReply* reply;
    PendingReply(JSCContext* c, WebKitScriptMessageReply* r)
        : ctx(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Replies carry text from elsewhere (a server's error, a file name):
    // bytes that are not UTF-8 are replaced, never a reason to fail.
    void answer(const PageReply& result) {
        if (result) {
            std::string json = dump_compact(*result);
            JSCValue* v = jsc_value_new_string(ctx, json.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
        } else {
            webkit_script_message_reply_return_error_message(reply, shown_text(result.error()).c_str());
        }
    }
};

void WebWindow::open() {
    // A page still on its way to its first view is taken as it is.
    unseen_done_ = nullptr;
    end_unseen();
    set_override_redirect(window_, without_window_manager(options_));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    // Where a new window would be before the caller places it.
    gtk_window_move(window_, 0, 0);
    position_ = Point{};
    exact_ = false;
    released_ = true;
    for (auto& ask : asks_) ask->answer(nlohmann::json(nullptr));
    asks_.clear();
    if (options_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

gboolean WebWindow::on_opened_ask(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto ask = std::make_shared<PendingReply>(jsc_value_get_context(value), reply);
    if (self->released_) ask->answer(nlohmann::json(nullptr));
    else self->asks_.push_back(std::move(ask));
    return TRUE;
}

void WebWindow::handle_call(const std::string& json, JSCContext* ctx,
                            WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(ctx, reply);
    PageCall call;
    call.window_label = label_;
    try {
        auto body = nlohmann::json::parse(json);
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            pending->answer(std::unexpected(std::string("malformed call")));
            return;
        }
        call.command = body["cmd"].get<std::string>();
        if (body.contains("args") && !body["args"].is_null()) call.args = body["args"];
    } catch (const nlohmann::json::exception&) {
        pending->answer(std::unexpected(std::string("malformed call")));
        return;
    }
    if (!call.args.is_object()) {
        pending->answer(std::unexpected(std::string("the arguments must be an object")));
        return;
    }

    if (call.command.starts_with("plugin:")) {
        const auto& allows = shell_.context().allows;
        if (!allows || !allows(call.command, label_)) {
            debug_log("refused " + call.command + " from " + label_);
            pending->answer(std::unexpected(call.command + " not allowed"));
            return;
        }
        pending->answer(shell_command(call.command, call.args));
        return;
    }

    const auto& handler = shell_.page_calls();
    if (!handler) {
        pending->answer(std::unexpected(std::string("no command handler")));
        return;
    }
    handler(std::move(call), [pending](PageReply result) {
        post_main([pending, result = std::move(result)] { pending->answer(result); });
    });
}

}  // namespace vantrel::linux_shell
