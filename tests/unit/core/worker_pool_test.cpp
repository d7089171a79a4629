#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/worker_pool.h"

namespace vantrel {
namespace {

TEST(WorkerPool, RunsEveryTaskBeforeTheDestructorReturns) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i) {
            pool.spawn([&] { done.fetch_add(1); });
        }
    }
    EXPECT_EQ(done.load(), 100);
}

TEST(WorkerPool, ATaskThatThrowsDoesNotStopTheOthers) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        pool.spawn([] { throw std::runtime_error("boom"); });
        pool.spawn([&] { done.fetch_add(1); });
    }
    EXPECT_EQ(done.load(), 1);
}

TEST(WorkerPool, TasksRunOffTheCallingThread) {
    std::atomic<bool> other{false};
    auto caller = std::this_thread::get_id();
    {
        WorkerPool pool(2);
        pool.spawn([&] { other = std::this_thread::get_id() != caller; });
    }
    EXPECT_TRUE(other.load());
}

}  // namespace
}  // namespace vantrel
