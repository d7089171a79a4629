#pragma once
// Carrying work to the GTK main thread. The main thread is the one that
// called mark_main_thread() (start-up, before the loop runs).
//
// on_main(fn) runs fn on the main thread and returns its result; on the main
// thread it runs fn at once, elsewhere it queues fn to the default main
// context and blocks until it has run. post_main(fn) always queues and
// never waits.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace vantrel::linux_shell {

void mark_main_thread();
bool is_main_thread();
void post_main(std::function<void()> fn);

template <class F>
auto on_main(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = task->get_future();
    post_main([task] { (*task)(); });
    return result.get();
}

}  // namespace vantrel::linux_shell
