#include "work_pool.h"

#include <system_error>
#include <thread>

#include "sync.h"

// The threads share the state with its owner, so that a thread still finishing its work
// after the owner has gone touches only what it co-owns.
struct workPool::state {
    fastMutex mu;
    fastCondition wake;
    fastCondition idleNow;
    std::deque<std::function<void()>> tasks;
    std::size_t maxThreads = 1;
    std::chrono::milliseconds idleLimit{0};
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool closed = false;

    static void serve(const std::shared_ptr<state>& s) {
        std::unique_lock lock(s->mu);
        for (;;) {
            ++s->idle;
            bool work = s->wake.wait_for(lock, s->idleLimit, [&] { return s->closed || !s->tasks.empty(); });
            --s->idle;
            if (!work || s->closed) break;
            auto task = std::move(s->tasks.front());
            s->tasks.pop_front();
            ++s->running;
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            if (--s->running == 0) s->idleNow.notify_all();
        }
        --s->threads;
    }
};

workPool::workPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit) : s_(std::make_shared<state>()) {
    s_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    s_->idleLimit = idleLimit;
}

workPool::~workPool() { close(); }

void workPool::run(std::function<void()> fn) {
    std::unique_lock lock(s_->mu);
    if (s_->closed) return;
    s_->tasks.push_back(std::move(fn));
    if (s_->idle >= s_->tasks.size() || s_->threads >= s_->maxThreads) {
        lock.unlock();  // the woken thread need not wait for this one to let go
        s_->wake.notify_one();
        return;
    }
    try {
        std::thread([s = s_] { state::serve(s); }).detach();
        ++s_->threads;
    } catch (const std::system_error&) {
        // No thread to be had: the queued work waits for a running thread, or runs here
        // when there is none.
        if (s_->threads > 0) return;
        auto own = std::move(s_->tasks.back());
        s_->tasks.pop_back();
        lock.unlock();
        own();
    }
}

void workPool::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(s_->mu);
        s_->closed = true;
        dropped.swap(s_->tasks);
    }
    s_->wake.notify_all();
}

bool workPool::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(s_->mu);
    return s_->idleNow.wait_for(lock, limit, [&] { return s_->running == 0; });
}

struct timerQueue::state {
    fastMutex mu;
    fastCondition changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
    bool running = false;
    bool closed = false;

    static void serve(const std::shared_ptr<state>& s) {
        std::unique_lock lock(s->mu);
        while (!s->closed && !s->due.empty()) {
            auto first = s->due.begin();
            if (auto when = first->first; std::chrono::steady_clock::now() < when) {
                s->changed.wait_until(lock, when);
                continue;
            }
            auto fn = std::move(first->second);
            s->due.erase(first);
            lock.unlock();
            fn();
            fn = nullptr;
            lock.lock();
        }
        s->running = false;
    }
};

timerQueue::timerQueue() : s_(std::make_shared<state>()) {}

timerQueue::~timerQueue() { close(); }

void timerQueue::at(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
    std::unique_lock lock(s_->mu);
    if (s_->closed) return;
    auto added = s_->due.emplace(when, std::move(fn));
    if (s_->running) {
        // The serving thread sleeps until the earliest entry; only a new earliest one
        // changes that.
        if (added == s_->due.begin()) s_->changed.notify_all();
        return;
    }
    try {
        std::thread([s = s_] { state::serve(s); }).detach();
        s_->running = true;
    } catch (const std::system_error&) {
        // The entry waits for the next call that can start the thread.
    }
}

void timerQueue::close() {
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> dropped;
    {
        std::lock_guard lock(s_->mu);
        s_->closed = true;
        dropped.swap(s_->due);
    }
    s_->changed.notify_all();
}
