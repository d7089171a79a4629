#pragma once
// The GTK + WebKitGTK implementation of Shell. One undecorated, RGBA,
// keep-above, skip-taskbar GtkWindow with a WebKitWebView per label, left to
// no window manager (window_manager.h) unless it is decorated or resizable; pages
// come from the program's own "vantrel" scheme; the page-to-native call is a
// script message handler with a reply. All views share one web process; a
// build may be served by a window made ahead of time (spare_windows.h).
// Some time after the last window closed, the shell lets go of those spare
// windows and of the web process, and the tray sits as light as at start.
//
// Created and destroyed on the main thread (after gtk_init). The Shell
// methods may be called from any thread (see platform/shell.h); GTK work
// always runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/linux/gtk/window_manager.h"

namespace vantrel::linux_shell {

class LinuxShell;
class TrayBackend;
class SpareWindows;
class ScreenPicture;
struct PendingReply;

class WebWindow : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(LinuxShell& shell, std::string label, bool resizable);
    ~WebWindow() override;

    std::string label() const override { return label_; }
    Status set_position(Point physical) override;
    Status set_size(Size physical) override;
    Status show() override;
    Status set_focus() override;
    Status set_ignore_cursor_events(bool ignore) override;
    Status exclude_from_capture() override;
    Result<double> scale_factor() override;
    Result<Point> outer_position() override;
    Result<Size> outer_size() override;
    void request_close() override;

    // Main thread only.
    // Builds the native window and its view and loads the page of
    // options.url. The view runs in the web process of `related` (null: in
    // a new one). A held page (a spare window's) makes no call until open().
    Status create(const WindowOptions& options, WebKitWebView* related, bool held);
    // For a held page: maps the window, at `physical` size if given, where
    // nobody sees it (off every monitor, past the window manager, taking no
    // input) until its page has drawn its first view, then unmaps it; a
    // window shown later shows that view at once. `done` runs once, when the
    // window is unmapped again (or its web process ended first).
    Status draw_unseen(std::optional<Size> physical, std::function<void()> done);
    // Hands a spare window out: it becomes an ordinary window again (at the
    // origin, taking input), its held page's calls go through, and the
    // window shows if the options it was built with say so.
    void open();
    const WindowOptions& options() const { return options_; }
    bool web_process_gone() const { return web_process_gone_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool resizable() const { return resizable_; }
    bool alive() const { return window_ != nullptr; }
    // The scale between GTK's logical units and physical pixels.
    int gdk_scale() const;
    // Whether the window is set up for a desktop with a compositing manager
    // (the shell's mode when it was built, or since set_composited).
    bool composited() const { return composited_; }
    // The compositing manager came or went: the window's shape and the
    // picture under its page follow. A picture is only taken before the
    // window shows, so a window already on the screen when the compositor
    // goes shows none.
    void set_composited(bool composited);

private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_reveal_due(gpointer self);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean on_dismiss_due(gpointer self);
    static gboolean on_opened_ask(WebKitUserContentManager* ucm, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_drawn(WebKitUserContentManager* ucm, JSCValue* value, gpointer self);
    static gboolean on_drawn_timeout(gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_reload(gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                  gpointer self);
    void handle_call(const std::string& json, JSCContext* ctx, WebKitScriptMessageReply* reply);
    PageReply shell_command(const std::string& key, const nlohmann::json& args);
    void end_unseen();
    // Esc or a right press: sends the dismiss command if the window is
    // still open and not closing a moment later.
    void watch_dismiss();
    void reload_page();
    bool page_is_own() const;
    void apply_shape();
    // Puts the native window at position_ where GTK's units cannot (GDK's
    // window scale is over 1 and the position not a multiple of it).
    void place_exactly();
    void take_screen_picture();
    void move_out_of_sight();
    // A window that grabs the input shows only once its page has drawn:
    // until then it is mapped out of sight, and reveal() puts it in place.
    void show_when_drawn();
    void reveal();
    // The window is on the screen now: it takes the input it should have.
    void shown_on_screen();
    void give_focus();
    void release_grab();
    // Before the window goes: see LinuxShell::focus_window_closing.
    void hand_focus_back();

    LinuxShell& shell_;
    std::string label_;
    bool resizable_ = false;
    GtkWindow* window_ = nullptr;       // null once destroyed
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    std::optional<Point> left_press_;  // root position of the last left press on the page
    bool left_double_ = false;         // that press was the second of a double click
    WindowOptions options_;
    bool web_process_gone_ = false;
    bool released_ = true;              // the page may start (see bridge_script.h)
    std::vector<std::shared_ptr<PendingReply>> asks_;  // a held page's asks, answered by open()
    bool unseen_ = false;                // mapped by draw_unseen(), not unmapped yet
    guint unseen_timeout_ = 0;
    std::function<void()> unseen_done_;
    bool composited_ = true;
    bool shaped_ = false;                 // an X shape is set on the window
    int shaped_width_ = 0;                // the size it was computed for
    int shaped_height_ = 0;
    Point position_;                      // where set_position() put it, physical
    bool exact_ = false;                  // position_ holds until the window is moved otherwise
    std::unique_ptr<ScreenPicture> screen_picture_;  // drawn under the page
    guint reload_source_ = 0;           // a reload of the page after its web process ended
    guint dismiss_source_ = 0;          // the check after Esc or a right press
    std::atomic<bool> closing_ = false; // a close was requested (any thread)
    gint64 last_reload_us_ = 0;         // monotonic time of the last such reload
    bool first_view_ = false;           // the page said its first view is drawn
    bool waiting_view_ = false;         // shown, but out of sight until the page draws
    guint reveal_source_ = 0;           // shows it all the same when the page does not draw
    bool ignores_input_ = false;        // set_ignore_cursor_events(true)
    bool focus_wanted_ = false;         // set_focus() before the window showed
    uint64_t show_focus_requests_ = 0;  // the shell's focus_requests() when show() came
    bool grabbed_ = false;              // it holds the pointer and the keyboard
    std::optional<MoveDrag> move_drag_; // the user drags the window
};

class LinuxShell : public Shell {
public:
    LinuxShell(ShellContext context, PageCallHandler page_calls);
    ~LinuxShell() override;

    Result<std::shared_ptr<Window>> build_window(const WindowOptions& options) override;
    std::shared_ptr<Window> get_window(const std::string& label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    Result<std::vector<MonitorInfo>> monitors() override;
    Result<Point> cursor_position() override;
    Status create_tray_icon(const TrayIconOptions& options,
                            std::function<void(TrayClick)> on_click) override;
    Status set_tray_menu(const std::string& tray_id, const Menu& menu) override;
    Status popup_menu(const std::string& window_label, const Menu& menu) override;
    void add_menu_handler(std::function<void(const std::string& item_id)> handler) override;
    void post_to_main(std::function<void()> fn) override;
    void request_exit(int code) override;
    void request_restart() override;
    void capture_running(bool running) override;

    // Main thread only.
    int run_loop(std::function<void(RunEvent&)> on_run_event);
    bool restart_requested() const { return restart_; }
    void dispatch_menu_event(const std::string& item_id);
    void window_destroyed(const WebWindow& window);
    void close_all_windows();
    const ShellContext& context() const { return context_; }
    const PageCallHandler& page_calls() const { return page_calls_; }
    WebKitWebContext* web_context();
    // A live view whose web process a new view should share, or null.
    WebKitWebView* shared_process_view();
    // Whether a window's page is still loading.
    bool pages_loading();
    // Whether a window with this label is open.
    bool has_window(const std::string& label);
    // A window's page is done loading (or failed to).
    void page_loaded();
    // A window or a spare is being destroyed; its view still lives. Keeps
    // the web process of that view for the next window (see
    // window_closing in gtk_shell.cpp), unless the shell is letting go of
    // everything.
    void window_closing(WebKitWebView* view);
    // The core sized an open window of this label.
    void window_sized(const std::string& label, Size physical);
    // Whether the screen has a compositing manager (GDK's view of it).
    bool composited() const { return composited_; }
    // One of the program's windows is about to take the keyboard focus: the
    // window of another program that has it now is the one to give it back
    // to (see focus_window_closing).
    void focus_taken();
    // A window that takes the focus is about to go. When it was the
    // last one open and the focus is still the program's (the user did not
    // go to another window meanwhile), the focus goes back to the window
    // that had it before the program took it.
    void focus_window_closing(const WebWindow& window);
    // How many times a window was given the focus explicitly (set_focus).
    uint64_t focus_requests() const { return focus_requests_; }
    void focus_requested() { ++focus_requests_; }

private:
    static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_release(gpointer self);
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    void exit_requested(std::optional<int> code);
    void release_when_idle();
    void cancel_release();
    void drop_keeper();

    ShellContext context_;
    PageCallHandler page_calls_;
    WebKitWebContext* web_context_ = nullptr;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WebWindow>> windows_;
    std::unique_ptr<SpareWindows> spares_;  // main thread
    guint release_ms_;
    guint release_source_ = 0;              // main thread
    guint trim_source_ = 0;                 // main thread
    WebKitWebView* keeper_ = nullptr;       // main thread; see window_closing()
    bool keeper_gone_ = false;
    bool letting_go_ = false;               // destroying every window and spare
    bool composited_ = true;                // main thread
    int captures_ = 0;                      // main thread; captures running
    std::optional<unsigned long> user_focus_;  // main thread; see focus_taken()
    uint64_t focus_requests_ = 0;              // main thread

    std::mutex handlers_mutex_;
    std::vector<std::function<void(const std::string&)>> menu_handlers_;

    std::map<std::string, std::unique_ptr<TrayBackend>> trays_;  // main thread

    std::function<void(RunEvent&)> on_run_event_;
    int exit_code_ = 0;
    bool loop_running_ = false;
    bool restart_ = false;
};

}  // namespace vantrel::linux_shell
