/*
 * Checks uiQueue, which takes work from any thread through onUI and runs it in drain, on the
 * thread that calls drain. The tests cover order across threads, work queued while a batch runs,
 * and a task that throws.
 */
#include "ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(uiQueueTest, tenThreadsEachRunOnceInAppendOrderOnTheDrainingThread) {
    std::atomic<int> wakes{0};
    // The wake function is called on the appending threads, hence the atomic counter.
    uiQueue q([&] { ++wakes; });
    std::vector<int> appendOrder, runOrder;
    std::mutex orderMu;
    std::vector<std::thread::id> runThreads;
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            // Record the order in which appends take the queue's lock by appending under our own
            // lock that is also held across the queue call.
            std::lock_guard lock(orderMu);
            appendOrder.push_back(i);
            q.onUI([&, i] {
                runOrder.push_back(i);
                runThreads.push_back(std::this_thread::get_id());
            });
        });
    }
    // After the joins only this thread is left, so runOrder and runThreads need no lock while
    // drain fills them.
    for (auto& t : threads) t.join();
    q.drain();
    EXPECT_EQ(runOrder, appendOrder);
    EXPECT_EQ(wakes.load(), 10);
    for (auto id : runThreads) EXPECT_EQ(id, std::this_thread::get_id());
    // Nothing may run twice.
    q.drain();
    EXPECT_EQ(runOrder.size(), 10u);
}

// A batch holds what was queued when drain began. Otherwise work that queues itself again could
// keep drain from returning.
TEST(uiQueueTest, workQueuedByQueuedWorkRunsInALaterBatch) {
    uiQueue q;
    std::vector<std::string> ran;
    q.onUI([&] {
        ran.push_back("first");
        q.onUI([&] { ran.push_back("nested"); });
    });
    q.onUI([&] { ran.push_back("second"); });
    q.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    q.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "nested"}));
}

// Task 3 shares the batch with the failing task and is dropped, not kept for the next drain; task
// 4 is queued afterwards and runs.
TEST(uiQueueTest, failingTaskEndsItsBatchAndLaterBatchesRun) {
    uiQueue q;
    std::vector<int> ran;
    q.onUI([&] { ran.push_back(1); });
    q.onUI([] { throw std::runtime_error("boom"); });
    q.onUI([&] { ran.push_back(3); });
    EXPECT_THROW(q.drain(), std::runtime_error);
    q.onUI([&] { ran.push_back(4); });
    q.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}
