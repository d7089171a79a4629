// The shell: windows by label, the "vantrel" scheme, menus, the tray and
// the event loop.

#include "platform/linux/gtk/gtk_shell.h"

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/linux/gtk/asset_paths.h"
#include "platform/linux/gtk/gtk_menu.h"
#include "platform/linux/gtk/spare_windows.h"
#include "platform/linux/gtk/tray_backend.h"
#include "platform/linux/x11/x11_screen.h"

namespace vantrel::linux_shell {

LinuxShell::LinuxShell(ShellContext context, PageCallHandler page_calls)
    : context_(std::move(context)), page_calls_(std::move(page_calls)),
      spares_(std::make_unique<SpareWindows>(*this)) {}

WebKitWebContext* LinuxShell::web_context() {
    // Made with the first window: a program that sits in the tray starts no
    // web process at all.
    if (web_context_) return web_context_;
    // Ephemeral: the overlay pages keep no cookies, caches or storage on disk.
    web_context_ = webkit_web_context_new_ephemeral();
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
    return spares_->any_view();
}

bool LinuxShell::pages_loading() {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) {
        if (w->alive() && webkit_web_view_is_loading(w->view())) return true;
    }
    return false;
}

void LinuxShell::page_loaded() { spares_->postpone(); }

LinuxShell::~LinuxShell() {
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
        spares_->postpone();
        auto window = spares_->take(options);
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
            std::lock_guard lock(windows_mutex_);
            windows_.erase(options.label);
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
    if (last && loop_running_) post_main([this] { exit_requested(std::nullopt); });
}

void LinuxShell::close_all_windows() {
    std::vector<std::shared_ptr<WebWindow>> all;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) {
        if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    }
    spares_->clear();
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
        Result<std::unique_ptr<TrayBackend>> tray = std::unexpected(Error("no tray"));
        if (status_notifier_watcher_present()) {
            tray = make_sni_tray(options, callbacks);
            if (!tray) debug_log("status notifier item failed: " + to_string(tray.error()));
        }
        if (!tray) {
            tray = make_status_icon_tray(options, callbacks);
            if (tray) debug_log("tray item " + options.id + " shown as a status icon");
        }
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
