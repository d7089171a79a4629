#pragma once
// Tasks that are held until the test runs them, so a test sees what was
// spawned and decides when (and on which thread) it runs. Delayed tasks
// wait apart, with their delays, until run_delayed().

#include <chrono>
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
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        delayed_.push_back({delay, std::move(fn)});
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // The delays of the tasks waiting for them, in spawn order.
    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& d : delayed_) out.push_back(d.delay);
        return out;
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
    // Runs the delayed tasks spawned so far, as if their delays had passed.
    void run_delayed() {
        std::vector<Delayed> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(delayed_);
        }
        for (auto& d : batch) d.fn();
    }

private:
    struct Delayed {
        std::chrono::milliseconds delay;
        std::function<void()> fn;
    };
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
    std::vector<Delayed> delayed_;
};

}  // namespace vantrel::testing
