#pragma once
// Tasks that are held until the test runs them, so a test sees what was
// spawned and decides when (and on which thread) it runs.

#include <functional>
#include <mutex>
#include <vector>

#include "core/tasks.h"

namespace vantrel::testing {

class FakeTasks : public Tasks {
public:
    void spawn(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // Runs the queued tasks on the calling thread, in spawn order.
    void run_all() {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(pending_);
        }
        for (auto& fn : batch) fn();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

}  // namespace vantrel::testing
