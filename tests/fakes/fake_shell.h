/*
 * FakeShell and FakeWindow share one mutex, the shell's. Each FakeWindow method locks
 * shell_->mutex_ and many write into the shell's journal_, so a window must not be used after its
 * shell is gone. The shell tracks windows in two ways: built_ keeps every successfully built
 * window alive in build order, while live_ maps a label to its current window. A window counts as
 * live only while live_ maps its label to that very object. Failure settings are copied into a
 * window when it is built, and queued functions and menu handlers are called with the lock
 * released so they can call back in.
 */
#pragma once
// A Shell for unit tests: records every window it builds and every request
// made to it, with configurable monitors, cursor and failures.
//
// Thread-safe (one mutex), so worker-thread code can run against it.
// Like the real shell, build_window refuses a label that is in use, and
// request_close / post_to_main only queue: call run_queued() to carry them
// out (a close removes the window from the label table; the FakeWindow
// object stays alive for inspection). Menu events are delivered with
// send_menu_event.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vantrel::fakes {

class FakeShell;

// Its state changes only through the locked bodies at the end of the file, and failing_ is seeded
// from the shell's failing_ops_ at build time.
class FakeWindow : public Window {
public:
    // The shell pointer does not own the shell. Nothing else is set here: no position, no size,
    // not shown, scale 1.0.
    FakeWindow(FakeShell* shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

    std::string label() const override { return options_.label; }
    const WindowOptions& options() const { return options_; }

    Status set_position(Point p) override;
    Status set_size(Size s) override;
    Status show() override;
    Status set_focus() override;
    Status set_ignore_cursor_events(bool ignore) override;
    Status exclude_from_capture() override;
    Result<double> scale_factor() override;
    // Unlike op(), these three getters and exclude_from_capture do not check closed_, so they
    // still answer after the queued close has run.
    Result<Point> outer_position() override;
    Result<Size> outer_size() override;
    // Only records the request and queues the close, and only the first call does even that; the
    // window stays live until run_queued.
    void request_close() override;

    // Inspection (under the shell's lock).
    std::optional<Point> position() const;
    std::optional<Size> size() const;
    bool shown() const;
    int focus_count() const;
    bool ignores_cursor() const;
    int exclude_calls() const;
    bool close_requested() const;
    // True only once run_queued has run the close queued by request_close.
    bool closed() const;

    // Configuration.
    void set_scale(double scale);
    // Operations whose next and later calls fail: "set_position", "set_size",
    // "show", "set_focus", "set_ignore_cursor_events", "scale_factor",
    // "outer_position", "outer_size".
    void fail_op(const std::string& op);

private:
    // FakeShell reads options_ and writes failing_ while building, both under its own lock.
    friend class FakeShell;
    // The shared path for set_position, set_size, show, set_focus and set_ignore_cursor_events.
    Status op(const std::string& name, const std::function<void()>& apply);

    FakeShell* shell_;
    WindowOptions options_;
    // Empty until a successful set_position; outer_position then reports Point{}.
    std::optional<Point> position_;
    std::optional<Size> size_;
    bool shown_ = false;
    int focus_count_ = 0;
    bool ignore_cursor_ = false;
    int exclude_calls_ = 0;
    bool close_requested_ = false;
    bool closed_ = false;
    // What scale_factor reports until set_scale changes it.
    double scale_ = 1.0;
    // Matched by exact name, so a misspelled operation never fails anything.
    std::set<std::string> failing_;
};

class FakeShell : public Shell {
public:
    // One record per successful popup_menu call, in call order.
    struct Popup {
        std::string window_label;
        Menu menu;
    };

    // --- configuration ---
    void set_monitors(std::vector<MonitorInfo> monitors) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
    }
    void fail_monitors(std::string error) {
        std::lock_guard lock(mutex_);
        // Every later monitors() call returns this error until set_monitors stores a list again.
        monitors_ = std::unexpected(Error(std::move(error)));
    }
    void set_cursor(std::optional<Point> cursor) {
        std::lock_guard lock(mutex_);
        // nullopt makes cursor_position fail; the initial value is Point{0, 0}.
        cursor_ = cursor;
    }
    // Builds of this label fail with "could not build {label}".
    void fail_build(std::string label) {
        std::lock_guard lock(mutex_);
        // Nothing removes a label from this set, so every later build of it fails.
        failing_builds_.insert(std::move(label));
    }
    // Windows built later with this label fail this operation (see
    // FakeWindow::fail_op for the names).
    void fail_window_op(std::string label, std::string op) {
        std::lock_guard lock(mutex_);
        // Only windows built after this call pick it up, because build_window copies the set.
        failing_ops_[std::move(label)].insert(std::move(op));
    }
    void fail_popups(std::string error) {
        std::lock_guard lock(mutex_);
        // From now on every popup_menu fails and records nothing.
        popup_error_ = std::move(error);
    }

    // --- Shell ---
    Result<std::shared_ptr<Window>> build_window(const WindowOptions& options) override {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so build_attempts lists failed builds too, while journal_
        // gets only successful ones.
        build_attempts_.push_back(options.label);
        // Checked before the duplicate test, so a label that is both failing and live reports
        // "could not build".
        if (failing_builds_.contains(options.label)) {
            return std::unexpected(Error("could not build " + options.label));
        }
        // Uses live_, so a label whose close was only requested still blocks a build. Once
        // run_queued has carried out the close, the same label builds again as a new FakeWindow.
        if (live_.contains(options.label)) {
            return std::unexpected(
                Error("a window with the label `" + options.label + "` already exists"));
        }
        auto w = std::make_shared<FakeWindow>(this, options);
        // Copies the set, so later fail_window_op calls leave this window unchanged.
        if (auto it = failing_ops_.find(options.label); it != failing_ops_.end()) {
            w->failing_ = it->second;
        }
        // Cannot overwrite anything: the check above returned if the label was present.
        live_[options.label] = w;
        built_.push_back(w);
        journal_.push_back("build " + options.label);
        return std::shared_ptr<Window>(w);
    }

    // Still returns a window whose close is queued, and returns nullptr once run_queued has
    // carried the close out.
    std::shared_ptr<Window> get_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        auto it = live_.find(label);
        return it == live_.end() ? nullptr : it->second;
    }

    // Walks built_ rather than live_, so the result is in build order, not label order.
    std::vector<std::shared_ptr<Window>> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Window>> out;
        for (const auto& w : built_) {
            if (is_live(w)) out.push_back(w);
        }
        return out;
    }

    Result<std::vector<MonitorInfo>> monitors() override {
        std::lock_guard lock(mutex_);
        // A copy of the stored list, or the error set by fail_monitors.
        return monitors_;
    }

    Result<Point> cursor_position() override {
        std::lock_guard lock(mutex_);
        if (!cursor_) return std::unexpected(Error("no cursor position"));
        return *cursor_;
    }

    Status create_tray_icon(const TrayIconOptions& options,
                            std::function<void(TrayClick)> on_click) override {
        std::lock_guard lock(mutex_);
        // Re-creating an id replaces its menu. tray_click_ holds one handler, so the last created
        // icon's handler replaces earlier ones.
        tray_menus_[options.id] = options.menu;
        tray_click_ = std::move(on_click);
        return {};
    }

    Status set_tray_menu(const std::string& tray_id, const Menu& menu) override {
        std::lock_guard lock(mutex_);
        // Only ids made by create_tray_icon can be changed.
        if (!tray_menus_.contains(tray_id)) return std::unexpected(Error("no such tray icon"));
        tray_menus_[tray_id] = menu;
        return {};
    }

    Status popup_menu(const std::string& window_label, const Menu& menu) override {
        std::lock_guard lock(mutex_);
        // Checked before recording, so a failed popup leaves popups_ unchanged.
        if (popup_error_) return std::unexpected(Error(*popup_error_));
        popups_.push_back({window_label, menu});
        return {};
    }

    void add_menu_handler(std::function<void(const std::string&)> handler) override {
        std::lock_guard lock(mutex_);
        // Handlers accumulate, and each one receives every later event.
        menu_handlers_.push_back(std::move(handler));
    }

    void post_to_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        // Never runs fn here, even on the calling thread; only run_queued does.
        queue_.push_back(std::move(fn));
    }

    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        // Only records the code; a later call overwrites it.
        exit_code_ = code;
    }

    // --- driving ---
    // Runs queued closes and posted work in order, until the queue is empty.
    void run_queued() {
        // The queue is re-checked each round, so work queued by a running function also runs in
        // this call, in FIFO order.
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                // The lock is released before fn() because a queued close locks mutex_ itself, and
                // std::mutex is not recursive.
                queue_.erase(queue_.begin());
            }
            fn();
        }
    }

    void send_menu_event(const std::string& id) {
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard lock(mutex_);
            // Handlers are copied so they can call into the shell without deadlock. Handlers added
            // during delivery miss this event.
            handlers = menu_handlers_;
        }
        for (auto& h : handlers) h(id);
    }

    // --- inspection ---
    std::vector<std::shared_ptr<FakeWindow>> built() const {
        std::lock_guard lock(mutex_);
        // Includes windows that have since closed.
        return built_;
    }
    std::vector<std::string> build_attempts() const {
        std::lock_guard lock(mutex_);
        return build_attempts_;
    }
    // The most recently built window with this label (also when closed since).
    std::shared_ptr<FakeWindow> last_built(const std::string& label) const {
        std::lock_guard lock(mutex_);
        // Searches newest first. If "a" was built, closed and built again, this returns the second
        // window.
        for (auto it = built_.rbegin(); it != built_.rend(); ++it) {
            if ((*it)->options_.label == label) return *it;
        }
        return nullptr;
    }
    // In build order, one entry per live label.
    std::vector<std::string> live_labels() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& w : built_) {
            if (is_live(w)) out.push_back(w->options_.label);
        }
        return out;
    }
    std::vector<Popup> popups() const {
        std::lock_guard lock(mutex_);
        return popups_;
    }
    std::optional<Menu> tray_menu(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto it = tray_menus_.find(id);
        if (it == tray_menus_.end()) return std::nullopt;
        return it->second;
    }
    std::function<void(TrayClick)> tray_click_handler() const {
        std::lock_guard lock(mutex_);
        // An empty function until create_tray_icon has been called.
        return tray_click_;
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    // "build L", "position L x,y", "size L w x h", "show L", "focus L",
    // "ignore-cursor L", "exclude L", "close-request L", "closed L", in call order.
    std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    size_t queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    // Lets FakeWindow use mutex_, journal_, queue_ and live_.
    friend class FakeWindow;

    // The caller must hold mutex_. Comparing pointers means an old closed window is not live even
    // when its label was reused by a newer build.
    bool is_live(const std::shared_ptr<FakeWindow>& w) const {
        auto it = live_.find(w->options_.label);
        return it != live_.end() && it->second == w;
    }

    // Mutable so the const inspectors can lock it.
    mutable std::mutex mutex_;
    // By default monitors() succeeds with an empty list.
    Result<std::vector<MonitorInfo>> monitors_ = std::vector<MonitorInfo>{};
    std::optional<Point> cursor_ = Point{0, 0};
    std::set<std::string> failing_builds_;
    std::map<std::string, std::set<std::string>> failing_ops_;
    std::optional<std::string> popup_error_;

    // Removed only by a queued close carried out in run_queued.
    std::map<std::string, std::shared_ptr<FakeWindow>> live_;
    // Never shrinks, and keeps closed windows alive so the raw pointers in queued closes stay
    // valid.
    std::vector<std::shared_ptr<FakeWindow>> built_;
    std::vector<std::string> build_attempts_;
    std::vector<Popup> popups_;
    std::map<std::string, Menu> tray_menus_;
    std::function<void(TrayClick)> tray_click_;
    std::vector<std::function<void(const std::string&)>> menu_handlers_;
    std::vector<std::function<void()>> queue_;
    std::optional<int> exit_code_;
    std::vector<std::string> journal_;
};

// --- FakeWindow bodies (need FakeShell's lock) ---

inline Status FakeWindow::op(const std::string& name, const std::function<void()>& apply) {
    // apply runs under this lock, so it may write journal_ directly but must not call anything
    // that locks again.
    std::lock_guard lock(shell_->mutex_);
    // A closed window fails every operation before the failure set is consulted, and leaves no
    // journal entry.
    if (closed_) return std::unexpected(Error("the window is closed"));
    if (failing_.contains(name)) {
        return std::unexpected(Error(name + " failed for " + options_.label));
    }
    apply();
    return {};
}

inline Status FakeWindow::set_position(Point p) {
    // Capturing by reference is fine because op runs apply before returning.
    return op("set_position", [&] {
        position_ = p;
        shell_->journal_.push_back("position " + options_.label + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    });
}
inline Status FakeWindow::set_size(Size s) {
    return op("set_size", [&] {
        size_ = s;
        shell_->journal_.push_back(
            "size " + options_.label + " " + std::to_string(s.width) + "x" +
                                     std::to_string(s.height));
    });
}
inline Status FakeWindow::show() {
    return op("show", [&] {
        shown_ = true;
        shell_->journal_.push_back("show " + options_.label);
    });
}
inline Status FakeWindow::set_focus() {
    return op("set_focus", [&] {
        ++focus_count_;
        shell_->journal_.push_back("focus " + options_.label);
    });
}
inline Status FakeWindow::set_ignore_cursor_events(bool ignore) {
    return op("set_ignore_cursor_events", [&] {
        ignore_cursor_ = ignore;
        shell_->journal_.push_back("ignore-cursor " + options_.label);
    });
}
inline Status FakeWindow::exclude_from_capture() {
    // Counts and journals every call, and then always fails, whether or not the window is closed
    // or configured to fail.
    std::lock_guard lock(shell_->mutex_);
    ++exclude_calls_;
    shell_->journal_.push_back("exclude " + options_.label);
    // As on X11: there is no such facility.
    return std::unexpected(Error("exclusion from capture is not supported"));
}
inline Result<double> FakeWindow::scale_factor() {
    std::lock_guard lock(shell_->mutex_);
    if (failing_.contains("scale_factor")) return std::unexpected(Error("scale_factor failed"));
    return scale_;
}
inline Result<Point> FakeWindow::outer_position() {
    std::lock_guard lock(shell_->mutex_);
    if (failing_.contains("outer_position")) return std::unexpected(Error("outer_position failed"));
    return position_.value_or(Point{});
}
inline Result<Size> FakeWindow::outer_size() {
    std::lock_guard lock(shell_->mutex_);
    if (failing_.contains("outer_size")) return std::unexpected(Error("outer_size failed"));
    return size_.value_or(Size{});
}
inline void FakeWindow::request_close() {
    std::lock_guard lock(shell_->mutex_);
    // A repeated request is ignored: it is neither journaled nor queued a second time.
    if (close_requested_) return;
    close_requested_ = true;
    shell_->journal_.push_back("close-request " + options_.label);
    // Raw pointers suffice because built_ keeps the window alive for the shell's lifetime.
    FakeShell* shell = shell_;
    FakeWindow* self = this;
    shell_->queue_.push_back([shell, self] {
        // Declared before the lock, so it is destroyed after the lock is released, and the
        // reference taken from live_ is dropped outside the lock.
        std::shared_ptr<FakeWindow> keep;
        std::lock_guard lock(shell->mutex_);
        self->closed_ = true;
        shell->journal_.push_back("closed " + self->options_.label);
        auto it = shell->live_.find(self->options_.label);
        // Removes the entry only if live_ still maps the label to this window.
        if (it != shell->live_.end() && it->second.get() == self) {
            keep = it->second;
            shell->live_.erase(it);
        }
    });
}

inline std::optional<Point> FakeWindow::position() const {
    std::lock_guard lock(shell_->mutex_);
    return position_;
}
inline std::optional<Size> FakeWindow::size() const {
    std::lock_guard lock(shell_->mutex_);
    return size_;
}
inline bool FakeWindow::shown() const {
    std::lock_guard lock(shell_->mutex_);
    return shown_;
}
inline int FakeWindow::focus_count() const {
    std::lock_guard lock(shell_->mutex_);
    return focus_count_;
}
inline bool FakeWindow::ignores_cursor() const {
    std::lock_guard lock(shell_->mutex_);
    return ignore_cursor_;
}
inline int FakeWindow::exclude_calls() const {
    std::lock_guard lock(shell_->mutex_);
    return exclude_calls_;
}
inline bool FakeWindow::close_requested() const {
    std::lock_guard lock(shell_->mutex_);
    return close_requested_;
}
inline bool FakeWindow::closed() const {
    std::lock_guard lock(shell_->mutex_);
    return closed_;
}
inline void FakeWindow::set_scale(double scale) {
    std::lock_guard lock(shell_->mutex_);
    scale_ = scale;
}
// Applies from the next call on, alongside any names copied from the shell at build time.
inline void FakeWindow::fail_op(const std::string& op) {
    std::lock_guard lock(shell_->mutex_);
    failing_.insert(op);
}

}  // namespace vantrel::fakes
