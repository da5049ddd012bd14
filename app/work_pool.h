#pragma once
// Background threads for the page's requests: a few workers that take work in order from
// one queue, and one timer thread for deadlines. Both start threads only when there is work
// and let them end when idle, and neither ever holds more threads than it was given.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class workPool {
public:
    // At most `maxThreads` run at once; a thread without work for `idleLimit` ends.
    explicit workPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit = std::chrono::seconds(60));
    ~workPool();
    workPool(const workPool&) = delete;
    workPool& operator=(const workPool&) = delete;

    // Queues fn; it runs on one of the pool's threads once one is free. Dropped after close.
    void run(std::function<void()> fn);
    // Drops the queued work and refuses more; running work finishes on its own thread.
    void close();
    // Waits at most `limit` until no work runs (with captures released); true when none does.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    struct state;

private:
    std::shared_ptr<state> s_;
};

// Runs functions at given times on one thread of its own.
class timerQueue {
public:
    timerQueue();
    ~timerQueue();
    timerQueue(const timerQueue&) = delete;
    timerQueue& operator=(const timerQueue&) = delete;

    void at(std::chrono::steady_clock::time_point when, std::function<void()> fn);
    // Drops every waiting function and refuses more.
    void close();

    struct state;

private:
    std::shared_ptr<state> s_;
};
