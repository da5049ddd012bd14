#include "work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "thread_count.h"

using namespace std::chrono_literals;

namespace {

// Counts how many tasks run at once and the most that ever did.
struct overlap {
    std::atomic<int> now{0}, most{0};
    void enter() {
        int n = ++now;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once n is stored or another thread has
        // stored at least as much: with n 5 and seen 3, a rival's 6 ends it.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

}  // namespace

TEST(workPoolTest, fiveHundredTasksAllRunOnNoMoreThreadsThanGiven) {
    const std::size_t before = baselineThreadCount();
    workPool pool(8);
    overlap running;
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::size_t mostThreads = 0;
    for (int i = 0; i < 500; ++i) {
        pool.run([&] {
            running.enter();
            std::this_thread::sleep_for(1ms);
            running.leave();
            std::lock_guard lock(mu);
            ++done;
            mostThreads = std::max(mostThreads, processThreadCount());
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return done == 500; }));
    EXPECT_LE(running.most.load(), 8);
    EXPECT_GE(running.most.load(), 2);
    EXPECT_LE(mostThreads, before + 8);
}

TEST(workPoolTest, closingDropsWaitingWorkAndIdleThreadsEnd) {
    const std::size_t before = baselineThreadCount();
    // Shared with the work, which may still be finishing on the pool's threads after the test.
    struct gate {
        std::mutex mu;
        std::condition_variable changed;
        int started = 0, ran = 0;
        bool open = false;
    };
    auto g = std::make_shared<gate>();
    {
        workPool pool(2, 50ms);
        for (int i = 0; i < 10; ++i)
            pool.run([g] {
                std::unique_lock lock(g->mu);
                ++g->started;
                g->changed.notify_all();
                g->changed.wait(lock, [&] { return g->open; });
                ++g->ran;
                g->changed.notify_all();
            });
        std::unique_lock lock(g->mu);
        ASSERT_TRUE(g->changed.wait_for(lock, 10s, [&] { return g->started == 2; })) << "two of them run and wait";
        lock.unlock();
        pool.close();
        pool.run([g] { g->ran += 100; });  // refused
    }
    std::unique_lock lock(g->mu);
    g->open = true;
    g->changed.notify_all();
    EXPECT_TRUE(g->changed.wait_for(lock, 10s, [&] { return g->ran >= 2; }));
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + 10s;
    while (processThreadCount() > before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_LE(processThreadCount(), before) << "the idle threads ended";
    lock.lock();
    EXPECT_EQ(g->ran, 2);
    EXPECT_EQ(g->started, 2) << "the waiting work was dropped";
}

TEST(workPoolTest, waitingUntilIdleEndsOnceTheRunningWorkAndItsCapturesAreGone) {
    auto owned = std::make_shared<int>(0);
    std::atomic<int> started{0};
    std::mutex gate;
    std::unique_lock held(gate);
    workPool pool(2);
    EXPECT_TRUE(pool.waitUntilIdle(0ms)) << "nothing runs";
    for (int i = 0; i < 2; ++i)
        pool.run([&gate, &started, owned] {
            ++started;
            std::lock_guard wait(gate);
        });
    for (int i = 0; i < 500 && started < 2; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(started.load(), 2);
    pool.close();
    auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.waitUntilIdle(100ms)) << "both still wait at the gate";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
    held.unlock();
    EXPECT_TRUE(pool.waitUntilIdle(5s));
    EXPECT_EQ(owned.use_count(), 1) << "the work's captures are released by then";
}

TEST(timerQueueTest, runsEachFunctionAtItsTimeInOrderAndNothingAfterClose) {
    timerQueue timers;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> fired;
    auto now = std::chrono::steady_clock::now();
    // Added out of order and due after 60, 20 and 40 ms, so the order 1, 2, 3 has to come from the
    // due times.
    for (int i : {3, 1, 2})
        timers.at(now + i * 20ms, [&, i] {
            std::lock_guard lock(mu);
            fired.push_back(i);
            cv.notify_all();
        });
    timers.at(now + 10s, [&] { fired.push_back(99); });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fired.size() == 3; }));
        EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    }
    timers.close();
    timers.at(now, [&] { fired.push_back(100); });
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mu);
    EXPECT_EQ(fired.size(), 3u);
}
