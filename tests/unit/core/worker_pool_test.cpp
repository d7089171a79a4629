/*
 * Tests WorkerPool: tasks passed to spawn run on pool threads and not on the caller, and all of
 * them have run by the time the destructor returns. A task that throws does not stop the tasks
 * after it. A spawn_after task runs on a worker once its delay has passed, and one still waiting
 * when the pool is destroyed is dropped. Most tests put the pool in an inner block, so the check
 * after the block sees the state the destructor left.
 */
#include <atomic>
#include <chrono>
#include <future>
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
        // With one worker both tasks share a single thread, so a count of 1 shows that thread
        // carried on after the exception.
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

TEST(WorkerPool, ADelayedTaskRunsOnAWorkerOnceItsDelayHasPassed) {
    WorkerPool pool(1);
    std::promise<std::thread::id> ran;
    const auto spawned = std::chrono::steady_clock::now();
    pool.spawn_after(std::chrono::milliseconds(30), [&] { ran.set_value(std::this_thread::get_id()); });
    // get blocks until the task has set the promise, so the elapsed time checked next runs from
    // the spawn to the moment the task ran.
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
    EXPECT_GE(std::chrono::steady_clock::now() - spawned, std::chrono::milliseconds(30));
}

TEST(WorkerPool, TheDestructorDropsTasksStillWaitingForTheirDelay) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(2);
        // Were the destructor to wait for it, the test would outlast its limit.
        pool.spawn_after(std::chrono::hours(1), [&] { ran.fetch_add(1); });
        pool.spawn([&] { ran.fetch_add(10); });
    }
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace vantrel
