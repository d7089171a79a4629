#include "platform/linux/gtk/spare_windows.h"

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/gtk/gtk_shell.h"

namespace vantrel::linux_shell {

namespace {

// How long the shell must be quiet (no window built, closed or loading)
// before it builds spares: longer than a loaded page takes to its first
// frame.
constexpr guint quiet_ms = 500;

void destroy(const std::shared_ptr<WebWindow>& window) {
    if (window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
}

}  // namespace

SpareWindows::~SpareWindows() { clear(); }

std::shared_ptr<WebWindow> SpareWindows::take(const WindowOptions& options) {
    wanted_.insert_or_assign(options.label, options);
    auto it = spares_.find(options.label);
    if (it == spares_.end()) return nullptr;
    auto spare = std::move(it->second);
    spares_.erase(it);
    if (spare->options() != options || spare->web_process_gone()) {
        destroy(spare);
        return nullptr;
    }
    return spare;
}

void SpareWindows::postpone() {
    if (cleared_) return;
    if (quiet_source_) g_source_remove(quiet_source_);
    quiet_source_ = g_timeout_add(quiet_ms, on_quiet, this);
}

gboolean SpareWindows::on_quiet(gpointer data) {
    auto* self = static_cast<SpareWindows*>(data);
    self->quiet_source_ = 0;
    // A page still loading calls postpone() when it is done.
    if (!self->shell_.pages_loading()) self->build_missing();
    return G_SOURCE_REMOVE;
}

void SpareWindows::build_missing() {
    for (const auto& [label, options] : wanted_) {
        if (spares_.contains(label)) continue;
        auto spare = std::make_shared<WebWindow>(shell_, label, options.resizable);
        if (auto built = spare->create(options, shell_.shared_process_view(), true); !built) {
            debug_log("no spare window " + label + ": " + to_string(built.error()));
            destroy(spare);
            continue;
        }
        debug_log("spare window " + label + " holds a page of " + options.url);
        spares_.emplace(label, std::move(spare));
    }
}

WebKitWebView* SpareWindows::any_view() const {
    for (const auto& [label, spare] : spares_) {
        if (spare->alive() && !spare->web_process_gone()) return spare->view();
    }
    return nullptr;
}

void SpareWindows::clear() {
    cleared_ = true;
    if (quiet_source_) {
        g_source_remove(quiet_source_);
        quiet_source_ = 0;
    }
    auto all = std::move(spares_);
    spares_.clear();
    for (auto& [label, spare] : all) destroy(spare);
}

}  // namespace vantrel::linux_shell
