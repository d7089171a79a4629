// The shell: windows by label, the "vantrel" scheme, menus, the tray and
// the event loop.

#include "platform/linux/gtk/gtk_shell.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/linux/gtk/asset_paths.h"
#include "platform/linux/gtk/gtk_menu.h"
#include "platform/linux/gtk/resident_pages.h"
#include "platform/linux/gtk/spare_windows.h"
#include "platform/linux/gtk/tray_backend.h"
#include "platform/linux/gtk/window_manager.h"
#include "platform/linux/x11/x11_screen.h"

namespace vantrel::linux_shell {

namespace {

// How long after the last window closed the shell keeps its spare windows
// and the web process: five minutes, long enough that the clips of one
// working session, a few minutes apart, find the spares ready; short enough
// that a tray left alone soon gives the memory back (a web process holding
// drawn pages is a few hundred MB). Tests and benchmarks shorten it with
// VANTREL_RELEASE_AFTER_MS (never lengthen it).
constexpr guint release_after_ms = 5 * 60 * 1000;
// The end of a use (its last window closed) frees what the recording, its
// upload and its windows held, in the arenas of the threads that had it;
// the C library keeps most of it unless asked. Asked a moment later, once
// the closing windows are gone.
constexpr guint trim_after_ms = 1000;

// The web process of the pages builds and drops views with every use
// (each with threads of its own), and the C library keeps what they freed
// for later instead of giving it back: without more, the process grows by
// a few MB a use. WebKit gives freed memory back (malloc_trim, besides its
// caches) whenever its memory use is past the "conservative" threshold, at
// each look at it. That threshold is set low, so the process does it every
// poll_s; the stricter release and the (absent) kill keep WebKit's
// defaults: half of the memory, at most 3 GB.
WebKitMemoryPressureSettings* web_memory_pressure_settings() {
    constexpr double poll_s = 10;
    constexpr double give_back_from_mb = 16;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const guint64 ram_mb = pages > 0 && page_size > 0 ? guint64(pages) * guint64(page_size) / (1024 * 1024) : 0;
    const guint limit_mb = guint(std::clamp<guint64>(ram_mb, 256, 3072));
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, give_back_from_mb / limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(settings, poll_s);
    return settings;
}

guint release_ms_from_environment() {
    const char* text = g_getenv("VANTREL_RELEASE_AFTER_MS");
    if (!text || !*text) return release_after_ms;
    char* end = nullptr;
    guint64 ms = g_ascii_strtoull(text, &end, 10);
    if (*end || ms > release_after_ms) return release_after_ms;
    return static_cast<guint>(ms);
}

}  // namespace

LinuxShell::LinuxShell(ShellContext context, PageCallHandler page_calls)
    : context_(std::move(context)), page_calls_(std::move(page_calls)),
      spares_(std::make_unique<SpareWindows>(*this)), release_ms_(release_ms_from_environment()) {
    if (GdkScreen* screen = gdk_screen_get_default()) {
        composited_ = gdk_screen_is_composited(screen);
        g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    }
    debug_log(composited_ ? "the screen has a compositing manager" : "the screen has no compositing manager");
}

void LinuxShell::on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    const bool composited = gdk_screen_is_composited(screen);
    if (composited == self->composited_) return;
    self->composited_ = composited;
    debug_log(composited ? "a compositing manager started" : "the compositing manager stopped");
    std::vector<std::shared_ptr<WebWindow>> open;
    {
        std::lock_guard lock(self->windows_mutex_);
        for (auto& [label, w] : self->windows_) open.push_back(w);
    }
    for (auto& w : open) w->set_composited(composited);
    self->spares_->compositing_changed();
}

WebKitWebContext* LinuxShell::web_context() {
    // Made with the first window: a program that sits in the tray starts no
    // web process at all.
    if (web_context_) return web_context_;
    // Ephemeral: the overlay pages keep no cookies, caches or storage on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitMemoryPressureSettings* pressure = web_memory_pressure_settings();
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, "vantrel", serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vantrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vantrel");
    return web_context_;
}

WebKitWebView* LinuxShell::shared_process_view() {
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_) {
            if (w->alive() && !w->web_process_gone()) return w->view();
        }
    }
    if (WebKitWebView* spare = spares_->any_view()) return spare;
    return keeper_ && !keeper_gone_ ? keeper_ : nullptr;
}

void LinuxShell::window_closing(WebKitWebView* view) {
    if (letting_go_ || !view || (keeper_ && !keeper_gone_)) return;
    drop_keeper();
    // A web process ends with its last page, and the next view would wait
    // for a new one: a page in no window, which never draws, keeps it
    // between the uses. It is made when the first window closes (not on the
    // way of a window to the screen), and loads an empty document of the
    // program's own origin, so that the pages of the windows belong to the
    // same site.
    keeper_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr)));
    keeper_gone_ = false;
    g_signal_connect(keeper_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<LinuxShell*>(self)->keeper_gone_ = true;
                     }),
                     this);
    webkit_web_view_load_html(keeper_, "<!doctype html>", "vantrel://localhost/");
}

void LinuxShell::drop_keeper() {
    if (!keeper_) return;
    g_signal_handlers_disconnect_by_data(keeper_, this);
    gtk_widget_destroy(GTK_WIDGET(keeper_));
    g_object_unref(keeper_);
    keeper_ = nullptr;
}

bool LinuxShell::pages_loading() {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) {
        if (w->alive() && webkit_web_view_is_loading(w->view())) return true;
    }
    return false;
}

bool LinuxShell::has_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    return windows_.contains(label);
}

void LinuxShell::page_loaded() { spares_->postpone(); }

void LinuxShell::focus_taken() {
    // The focus on a window of the program (a selector before the toolbar)
    // or nowhere keeps the window remembered earlier.
    if (auto focus = foreign_focus()) user_focus_ = *focus;
}

void LinuxShell::focus_window_closing(const WebWindow& window) {
    if (!user_focus_) return;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_) {
            if (w.get() != &window && w->alive() && w->options().focused) return;
        }
    }
    if (focus_is_foreign()) return;
    debug_log("the focus goes back to the window that had it");
    give_focus_back(*user_focus_);
}

void LinuxShell::window_sized(const std::string& label, Size physical) { spares_->note_size(label, physical); }

void LinuxShell::release_when_idle() {
    {
        std::lock_guard lock(windows_mutex_);
        if (!windows_.empty()) return;
    }
    if (!web_context_) return;
    cancel_release();
    release_source_ = g_timeout_add(release_ms_, on_release, this);
}

void LinuxShell::cancel_release() {
    if (release_source_) g_source_remove(release_source_);
    release_source_ = 0;
}

gboolean LinuxShell::on_release(gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    self->release_source_ = 0;
    {
        std::lock_guard lock(self->windows_mutex_);
        if (!self->windows_.empty()) return G_SOURCE_REMOVE;
    }
    self->letting_go_ = true;
    self->spares_->release();
    self->letting_go_ = false;
    self->drop_keeper();
    // With its last view gone, dropping the context ends the web process
    // and the network process; the next window starts new ones.
    if (self->web_context_) g_object_unref(self->web_context_);
    self->web_context_ = nullptr;
    // What the views and pages freed goes back to the system, and so does
    // the code they ran: it maps again from the file cache when needed.
    malloc_trim(0);
    const size_t code_kb = drop_file_pages();
    debug_log("spare windows and web process released; " + std::to_string(code_kb / 1024) +
              " MB of code pages given back");
    return G_SOURCE_REMOVE;
}

LinuxShell::~LinuxShell() {
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
    cancel_release();
    if (trim_source_) g_source_remove(trim_source_);
    close_all_windows();
    spares_.reset();
    trays_.clear();
    if (web_context_) g_object_unref(web_context_);
}

void LinuxShell::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& asset = self->context_.asset;
    for (const auto& candidate : asset_candidates(path ? path : "/")) {
        std::optional<std::vector<uint8_t>> bytes = asset ? asset(candidate) : std::nullopt;
        if (!bytes) continue;
        auto* owned = new std::vector<uint8_t>(std::move(*bytes));
        GBytes* gbytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(),
            [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
        std::string type(asset_content_type(candidate));
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(gbytes);
        debug_log(std::string("served ") + (path ? path : "/") + " as " + candidate);
        return;
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

Result<std::shared_ptr<Window>> LinuxShell::build_window(const WindowOptions& options) {
    return on_main([&]() -> Result<std::shared_ptr<Window>> {
        {
            std::lock_guard lock(windows_mutex_);
            if (windows_.contains(options.label)) {
                return fail("a window with the label \"" + options.label + "\" already exists");
            }
        }
        cancel_release();
        auto window = spares_->take(options);
        spares_->postpone();
        const bool spare = window != nullptr;
        if (!spare) window = std::make_shared<WebWindow>(*this, options.label, options.resizable);
        {
            std::lock_guard lock(windows_mutex_);
            windows_[options.label] = window;
        }
        if (spare) {
            window->open();
        } else if (auto s = window->create(options, shared_process_view(), false); !s) {
            if (window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
            {
                std::lock_guard lock(windows_mutex_);
                windows_.erase(options.label);
            }
            release_when_idle();
            return std::unexpected(s.error());
        }
        debug_log("window " + options.label + " built for " + options.url + (spare ? " (spare)" : ""));
        return std::shared_ptr<Window>(window);
    });
}

std::shared_ptr<Window> LinuxShell::get_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> LinuxShell::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [label, w] : windows_) out.push_back(w);
    return out;
}

void LinuxShell::window_destroyed(const WebWindow& window) {
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(window.label());
        // A spare window carries a label that may name another window.
        if (it == windows_.end() || it->second.get() != &window) return;
        windows_.erase(it);
        last = windows_.empty();
    }
    spares_->postpone();
    debug_log("window " + window.label() + " closed");
    if (last) {
        release_when_idle();
        if (!trim_source_) {
            trim_source_ = g_timeout_add(trim_after_ms, +[](gpointer data) -> gboolean {
                static_cast<LinuxShell*>(data)->trim_source_ = 0;
                malloc_trim(0);
                debug_log("freed memory given back");
                return G_SOURCE_REMOVE;
            }, this);
        }
    }
    if (last && loop_running_) post_main([this] { exit_requested(std::nullopt); });
}

void LinuxShell::close_all_windows() {
    std::vector<std::shared_ptr<WebWindow>> all;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_) all.push_back(w);
    }
    letting_go_ = true;
    for (auto& w : all) {
        if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    }
    spares_->clear();
    letting_go_ = false;
    drop_keeper();
}

Result<std::vector<MonitorInfo>> LinuxShell::monitors() {
    return on_main([] { return x_monitors(); });
}

Result<Point> LinuxShell::cursor_position() {
    return on_main([] { return x_pointer(); });
}

Status LinuxShell::create_tray_icon(const TrayIconOptions& options,
                                    std::function<void(TrayClick)> on_click) {
    return on_main([&]() -> Status {
        if (trays_.contains(options.id)) return fail("a tray icon \"" + options.id + "\" exists");
        if (options.rgba.size() != size_t(options.width) * options.height * 4 || options.width == 0) {
            return fail("the tray icon's image is malformed");
        }
        TrayCallbacks callbacks{std::move(on_click),
                                [this](const std::string& id) { dispatch_menu_event(id); }};
        auto tray = make_tray(options, std::move(callbacks));
        if (!tray) return std::unexpected(tray.error());
        trays_[options.id] = std::move(*tray);
        return {};
    });
}

Status LinuxShell::set_tray_menu(const std::string& tray_id, const Menu& menu) {
    return on_main([&]() -> Status {
        auto it = trays_.find(tray_id);
        if (it == trays_.end()) return fail("no tray icon \"" + tray_id + "\"");
        return it->second->set_menu(menu);
    });
}

Status LinuxShell::popup_menu(const std::string& window_label, const Menu& menu) {
    return on_main([&]() -> Status {
        if (!get_window(window_label)) return fail("no window \"" + window_label + "\"");
        GtkWidget* widget = build_gtk_menu(menu, [this](const std::string& id) {
            dispatch_menu_event(id);
        });
        return popup_at_pointer(widget);
    });
}

void LinuxShell::add_menu_handler(std::function<void(const std::string& item_id)> handler) {
    std::lock_guard lock(handlers_mutex_);
    menu_handlers_.push_back(std::move(handler));
}

void LinuxShell::dispatch_menu_event(const std::string& item_id) {
    std::vector<std::function<void(const std::string&)>> handlers;
    {
        std::lock_guard lock(handlers_mutex_);
        handlers = menu_handlers_;
    }
    debug_log("menu event " + item_id);
    for (auto& h : handlers) h(item_id);
}

void LinuxShell::post_to_main(std::function<void()> fn) { post_main(std::move(fn)); }

void LinuxShell::capture_running(bool running) {
    post_main([this, running] {
        captures_ = std::max(0, captures_ + (running ? 1 : -1));
        spares_->hold(captures_ > 0);
    });
}

void LinuxShell::request_exit(int code) {
    post_main([this, code] { exit_requested(code); });
}

void LinuxShell::request_restart() {
    post_main([this] {
        restart_ = true;
        exit_code_ = 0;
        if (loop_running_) {
            loop_running_ = false;
            gtk_main_quit();
        }
    });
}

void LinuxShell::exit_requested(std::optional<int> code) {
    RunEvent event{RunEvent::Kind::ExitRequested, code, false};
    if (on_run_event_) on_run_event_(event);
    if (event.prevent_exit) return;
    exit_code_ = code.value_or(0);
    if (loop_running_) {
        loop_running_ = false;
        gtk_main_quit();
    }
}

int LinuxShell::run_loop(std::function<void(RunEvent&)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt, false};
    if (on_run_event_) on_run_event_(ready);
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    close_all_windows();
    // The process ends after the loop: the tray item leaves the bus and the
    // replies to the last menu events are sent first.
    trays_.clear();
    return exit_code_;
}

}  // namespace vantrel::linux_shell
