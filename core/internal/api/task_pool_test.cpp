#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "api/task_pool.h"

namespace halvo::api {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::thread::id RunOne(TaskPool& pool) {
    std::promise<std::thread::id> ran;
    auto got = ran.get_future();
    EXPECT_TRUE(pool.Start([&ran] { ran.set_value(std::this_thread::get_id()); }));
    return got.get();
}

TEST(TaskPool, ATaskAfterAnotherRunsOnTheThreadThatWaits) {
    TaskPool pool;
    const auto first = RunOne(pool);
    for (int i = 0; i < 20; ++i) {
        // The previous task's thread may still be on its way back to waiting.
        ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
        EXPECT_EQ(RunOne(pool), first) << i;
    }
    EXPECT_EQ(pool.Threads(), 1u);
}

// A long task never holds up another: with every thread busy a new one
// starts, and only `max_idle` of them stay once all is done.
TEST(TaskPool, TasksRunAtOnceSideBySideAndOnlyTheIdleCapStays) {
    TaskPool pool(30s, 3);
    constexpr int kTasks = 10;
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.Start([&] {
            std::unique_lock lock(mu);
            ++started;
            threads.insert(std::this_thread::get_id());
            cv.notify_all();
            // Each waits for all, which come only if all run at once.
            cv.wait_for(lock, 10s, [&] { return started == kTasks; });
        }));
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == kTasks; }));
        EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
    }
    ASSERT_TRUE(Eventually([&] { return pool.Threads() == 3 && pool.Waiting() == 3; })) << pool.Threads();
}

TEST(TaskPool, AnIdleThreadEndsAfterItsTime) {
    TaskPool pool(20ms, 8);
    RunOne(pool);
    EXPECT_TRUE(Eventually([&] { return pool.Threads() == 0; }));
    // And a later task still runs.
    RunOne(pool);
}

TEST(TaskPool, ATaskStillRunningWhenThePoolGoesEndsUnharmed) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    {
        TaskPool pool;
        RunOne(pool);  // leaves one thread waiting, which the pool's end wakes
        ASSERT_TRUE(pool.Start([released, &finished] {
            released.wait();
            finished = true;
        }));
    }
    release.set_value();
    EXPECT_TRUE(Eventually([&] { return finished.load(); }));
}

}  // namespace
}  // namespace halvo::api
