#pragma once
// The web-view application shell as the core sees it: windows by label, the
// monitor list, the cursor, native menus (tray and popup), menu events,
// work posted to the main thread, and exit requests.
//
// Every method may be called from any thread. Window operations requested
// from a thread other than the main thread are carried out on the main
// thread and the call waits for their result; request_close is always
// queued and runs after the current event, also when called on the main
// thread. Implementations: src/platform/linux/ (GTK + WebKitGTK), fakes in
// tests/fakes/.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vantrel {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// One monitor in the order the display server lists them, physical pixels
// of the virtual screen.
struct MonitorInfo {
    int32_t left = 0;
    int32_t top = 0;
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
    double scale_factor = 1.0;
    uint64_t handle = 0;  // the platform's monitor identity (X11: RandR monitor index + 1)
};

// The part of a see-through window on which its page draws. Without a
// compositing manager the display shows a window's see-through pixels
// black, so there the window is cut to this shape and the screen shows
// around it; with one the shape changes nothing. Lengths are logical
// pixels, as the page's CSS pixels.
struct WindowShape {
    enum class Kind {
        Whole,    // the whole window
        Frame,    // a frame `inset` wide along the window's edges; the inside is cut out
        Rounded,  // the window less `inset` on every side, its corners rounded by
                  // `radius` (half the side or more: an ellipse)
    };
    Kind kind = Kind::Whole;
    double inset = 0;
    double radius = 0;

    bool operator==(const WindowShape&) const = default;
};

inline WindowShape frame_shape(double width) { return {WindowShape::Kind::Frame, width, 0}; }
inline WindowShape rounded_shape(double inset, double radius) {
    return {WindowShape::Kind::Rounded, inset, radius};
}

struct WindowOptions {
    std::string label;
    std::string url;    // relative to the program's own page origin, e.g. "selector?m=0"
    std::string title;
    std::optional<double> logical_width;   // shell default when unset
    std::optional<double> logical_height;
    bool visible = false;
    bool decorations = false;
    bool shadow = false;
    bool transparent = true;
    bool always_on_top = true;
    bool skip_taskbar = true;
    bool resizable = false;
    bool focused = true;
    WindowShape shape;
    // Without a compositing manager, the screen under the window as it was
    // just before the window first showed is drawn under the page, so that
    // the page's see-through parts show it rather than black. The picture
    // stays as it was taken.
    bool screen_under = false;
    // A page command that the shell sends in the window's name when the
    // user presses Esc or the right mouse button in it and the window is
    // still open a moment later: its page did not answer (a script error,
    // a hung or dead web process, a page that never loaded), and the user
    // must still be able to get rid of a window that covers the screen.
    // Empty: the page alone handles those.
    std::string dismiss_command;
    // While the window is shown it has the pointer and the keyboard, wherever
    // they are (a selection over the whole screen). It is shown only once its
    // page has drawn its first view: a window that shows nothing yet must
    // not take what the user does.
    bool grab_input = false;

    bool operator==(const WindowOptions&) const = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Status set_position(Point physical) = 0;
    virtual Status set_size(Size physical) = 0;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_ignore_cursor_events(bool ignore) = 0;
    // Keeps the window out of screen captures; fails where the platform
    // has no such facility (X11).
    virtual Status exclude_from_capture() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<Point> outer_position() = 0;
    virtual Result<Size> outer_size() = 0;
    // Queued to the main thread; never fails the caller.
    virtual void request_close() = 0;
};

struct MenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;
    std::string text;  // may hold "\t" followed by an accelerator text shown beside it
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> children;  // Submenu only
};
using Menu = std::vector<MenuItem>;

inline MenuItem menu_item(std::string id, std::string text, bool enabled = true) {
    MenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    return item;
}

inline MenuItem check_menu_item(std::string id, std::string text, bool checked) {
    MenuItem item = menu_item(std::move(id), std::move(text));
    item.kind = MenuItem::Kind::Check;
    item.checked = checked;
    return item;
}

inline MenuItem menu_separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
}

struct TrayIconOptions {
    std::string id;
    std::vector<uint8_t> rgba;  // straight alpha, rows top to bottom
    uint32_t width = 0;
    uint32_t height = 0;
    std::string tooltip;
    Menu menu;
    bool menu_on_left_click = false;
};

enum class TrayClick { LeftUp, LeftDown, RightUp, RightDown, Double };

class Shell {
public:
    virtual ~Shell() = default;

    virtual Result<std::shared_ptr<Window>> build_window(const WindowOptions& options) = 0;
    virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;  // null when none
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;

    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
    virtual Result<Point> cursor_position() = 0;

    // The tray icon is found again by its id; its menu can be replaced.
    virtual Status create_tray_icon(const TrayIconOptions& options,
                                    std::function<void(TrayClick)> on_click) = 0;
    virtual Status set_tray_menu(const std::string& tray_id, const Menu& menu) = 0;

    // Shows a popup menu at the mouse cursor over the given window.
    virtual Status popup_menu(const std::string& window_label, const Menu& menu) = 0;

    // Every menu event (tray and popup alike) goes to every handler, in the
    // order of installation, on the main thread.
    virtual void add_menu_handler(std::function<void(const std::string& item_id)> handler) = 0;

    // Runs fn on the main thread after the current event; does not wait.
    virtual void post_to_main(std::function<void()> fn) = 0;

    // Ends the event loop; the process then exits with this code.
    virtual void request_exit(int code) = 0;

    // A recording's screen capture started (true) or ended (false); each
    // start is matched by one end. While one runs, the capture comes first:
    // the shell leaves work that only readies a later use (windows made
    // ahead of time) until the last one has ended, so that it takes none of
    // the display's time from the capture. Any thread; does not wait.
    virtual void capture_running(bool running) { (void)running; }

    // Ends the event loop and starts the program again with the arguments
    // it was started with. Used only after an update installation step that
    // returned without ending the process. Shells that cannot start the
    // program again only end the loop, with exit code 0.
    virtual void request_restart() { request_exit(0); }
};

}  // namespace vantrel
