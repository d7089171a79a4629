#include "platform/linux/gtk/spare_windows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/gtk/gtk_shell.h"

namespace vantrel::linux_shell {

namespace {

// How long the shell must be quiet (no window built, closed or loading)
// before it builds spares: longer than a loaded page takes to its first
// frame.
constexpr guint quiet_ms = 500;
// After a capture has ended the windows of the next use are wanted soon,
// and what comes now (the recording's windows closing) puts no window on
// its way to the screen: the first spare is built after this short time.
constexpr guint after_capture_ms = 50;

void destroy(const std::shared_ptr<WebWindow>& window) {
    if (window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
}

void remove_source(guint& source) {
    if (source) g_source_remove(source);
    source = 0;
}

}  // namespace

SpareWindows::~SpareWindows() { clear(); }

std::shared_ptr<WebWindow> SpareWindows::take(const WindowOptions& options) {
    resting_ = false;
    catching_up_ = false;  // a window is on its way: the usual quiet time again
    wanted_.insert_or_assign(options.label, Wanted{options, ++builds_});
    auto it = spares_.find(options.label);
    if (it == spares_.end()) return nullptr;
    auto spare = std::move(it->second);
    spares_.erase(it);
    if (drawing_ == options.label) drawing_.clear();
    if (spare->options() != options || spare->web_process_gone() || !spare->alive() ||
        spare->composited() != shell_.composited()) {
        destroy(spare);
        return nullptr;
    }
    return spare;
}

void SpareWindows::compositing_changed() {
    for (auto it = spares_.begin(); it != spares_.end();) {
        if (it->second->composited() == shell_.composited()) {
            ++it;
            continue;
        }
        debug_log("spare window " + it->first + " dropped: it was made for a desktop " +
                  (shell_.composited() ? "without" : "with") + " a compositing manager");
        auto spare = std::move(it->second);
        if (drawing_ == it->first) drawing_.clear();
        it = spares_.erase(it);
        destroy(spare);
    }
    postpone();
}

void SpareWindows::hold(bool held) {
    if (held == held_) return;
    held_ = held;
    debug_log(held ? "spare windows wait while the screen is captured" : "spare windows may be built again");
    if (held) {
        remove_source(quiet_source_);
        remove_source(next_source_);
    } else {
        catching_up_ = true;
        postpone();
    }
}

void SpareWindows::postpone() {
    if (cleared_ || resting_ || held_) return;
    remove_source(quiet_source_);
    quiet_source_ = g_timeout_add(catching_up_ ? after_capture_ms : quiet_ms, on_quiet, this);
}

void SpareWindows::note_size(const std::string& label, Size physical) { sizes_.insert_or_assign(label, physical); }

gboolean SpareWindows::on_quiet(gpointer data) {
    auto* self = static_cast<SpareWindows*>(data);
    self->quiet_source_ = 0;
    // A page still loading calls postpone() when it is done.
    if (!self->shell_.pages_loading()) self->build_next();
    return G_SOURCE_REMOVE;
}

gboolean SpareWindows::on_next(gpointer data) {
    auto* self = static_cast<SpareWindows*>(data);
    self->next_source_ = 0;
    // Something happened meanwhile: the quiet time goes on with it.
    if (!self->quiet_source_ && !self->shell_.pages_loading()) self->build_next();
    return G_SOURCE_REMOVE;
}

void SpareWindows::build_next() {
    if (cleared_ || resting_ || held_ || !drawing_.empty()) return;
    std::vector<std::pair<uint64_t, std::string>> order;
    for (const auto& [label, wanted] : wanted_) order.emplace_back(wanted.built, label);
    std::sort(order.begin(), order.end());
    for (const auto& [built_at, label] : order) {
        const WindowOptions& options = wanted_.at(label).options;
        if (spares_.contains(label) || shell_.has_window(label)) continue;
        auto spare = std::make_shared<WebWindow>(shell_, label, options.resizable);
        auto size = sizes_.find(label);
        Status built = spare->create(options, shell_.shared_process_view(), true);
        if (built) {
            built = spare->draw_unseen(size == sizes_.end() ? std::nullopt : std::optional<Size>(size->second),
                                       [this, label = label] { drawn(label); });
        }
        if (!built) {
            debug_log("no spare window " + label + ": " + to_string(built.error()));
            destroy(spare);
            continue;
        }
        catching_up_ = false;
        debug_log("spare window " + label + " holds a page of " + options.url);
        spares_.emplace(label, std::move(spare));
        drawing_ = label;
        return;
    }
}

void SpareWindows::drawn(const std::string& label) {
    if (drawing_ != label) return;
    drawing_.clear();
    debug_log("spare window " + label + " drawn");
    // Not from inside the view's own signal: the next spare is built from
    // the main loop.
    if (!next_source_) next_source_ = g_idle_add(on_next, this);
}

WebKitWebView* SpareWindows::any_view() const {
    for (const auto& [label, spare] : spares_) {
        if (spare->alive() && !spare->web_process_gone()) return spare->view();
    }
    return nullptr;
}

void SpareWindows::destroy_all() {
    remove_source(quiet_source_);
    remove_source(next_source_);
    drawing_.clear();
    auto all = std::move(spares_);
    spares_.clear();
    for (auto& [label, spare] : all) destroy(spare);
}

void SpareWindows::release() {
    resting_ = true;
    destroy_all();
}

void SpareWindows::clear() {
    cleared_ = true;
    destroy_all();
}

}  // namespace vantrel::linux_shell
