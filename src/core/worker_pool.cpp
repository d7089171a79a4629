#include "core/worker_pool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <pthread.h>

namespace vantrel {

struct WorkerPool::Impl {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    // The timers of the tasks still waiting for their delay; the destructor
    // cancels them, so it does not wait out a long delay.
    std::mutex timers_mutex;
    std::set<asio::steady_timer*> timers;
    bool stopping = false;  // guarded by timers_mutex
};

namespace {

void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& ex) {
        if (std::getenv("VANTREL_DEBUG")) std::fprintf(stderr, "vantrel: task failed: %s\n", ex.what());
    } catch (...) {
        if (std::getenv("VANTREL_DEBUG")) std::fprintf(stderr, "vantrel: task failed\n");
    }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
    impl_->guard.emplace(impl_->io.get_executor());
    if (threads == 0) threads = 1;
    impl_->threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        impl_->threads.emplace_back([io = &impl_->io] {
            pthread_setname_np(pthread_self(), "vantrel-worker");
            io->run();
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(impl_->timers_mutex);
        impl_->stopping = true;
        for (auto* timer : impl_->timers) timer->cancel();
    }
    // Without the guard, run() returns once the queue is empty and the last task has ended.
    impl_->guard.reset();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
}

void WorkerPool::spawn(std::function<void()> fn) {
    asio::post(impl_->io, [fn = std::move(fn)] { run_guarded(fn); });
}

void WorkerPool::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    Impl* impl = impl_.get();
    std::lock_guard lock(impl->timers_mutex);
    if (impl->stopping) return;
    // The wait is set up under the lock, so a cancel from the destructor
    // always comes after it.
    timer->async_wait([impl, timer, fn = std::move(fn)](const std::error_code& ec) {
        {
            std::lock_guard lock(impl->timers_mutex);
            impl->timers.erase(timer.get());
        }
        if (!ec) run_guarded(fn);
    });
    impl->timers.insert(timer.get());
}

}  // namespace vantrel
