#include "platform/linux/glib/main_thread.h"

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include <glib.h>

#include "platform/linux/glib/debug_log.h"

namespace vantrel::linux_shell {

namespace {
std::atomic<std::thread::id> main_id{};

// A task that throws is dropped, not the program: an exception must not
// unwind through GLib, which would end the process.
gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        debug_log(std::string("a task on the main thread failed: ") + e.what());
    } catch (...) {
        debug_log("a task on the main thread failed");
    }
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
