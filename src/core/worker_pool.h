#pragma once
// The asynchronous run time's worker threads: a fixed pool of named threads
// ("vantrel-worker") running an Asio io_context. Page-command tasks, the
// update loop and uploads are spawned here.
//
// spawn and spawn_after may be called from any thread. A task that throws
// is ended there (the exception is dropped), so one task cannot take down a
// worker. The destructor stops taking new work, drops the tasks still
// waiting for their delay, lets every queued and running task run to its
// end and joins the threads; it must not run on a worker.

#include <cstddef>
#include <functional>
#include <memory>

#include "core/tasks.h"

namespace vantrel {

class WorkerPool final : public Tasks {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(std::function<void()> fn) override;
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Enough workers that the long tasks (a finishing recording awaiting its
// upload, the update loop, a message box) never starve the short ones.
inline constexpr std::size_t kDefaultWorkerThreads = 8;

}  // namespace vantrel
