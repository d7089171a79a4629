#include "platform/linux/glib/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace vantrel::linux_shell {

namespace {
std::atomic<std::thread::id> main_id{};

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { main_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void post_main(std::function<void()> fn) {
    // An idle source of default priority runs after the event being handled.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    free_posted);
}

}  // namespace vantrel::linux_shell
