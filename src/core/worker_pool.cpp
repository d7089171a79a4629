#include "core/worker_pool.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <pthread.h>

namespace vantrel {

struct WorkerPool::Impl {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
};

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
    // Without the guard, run() returns once the queue is empty and the last task has ended.
    impl_->guard.reset();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
}

void WorkerPool::spawn(std::function<void()> fn) {
    asio::post(impl_->io, [fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& ex) {
            if (std::getenv("VANTREL_DEBUG")) std::fprintf(stderr, "vantrel: task failed: %s\n", ex.what());
        } catch (...) {
            if (std::getenv("VANTREL_DEBUG")) std::fprintf(stderr, "vantrel: task failed\n");
        }
    });
}

}  // namespace vantrel
