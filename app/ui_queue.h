#pragma once
#include <functional>
#include <mutex>
#include <vector>

// Work handed to the main thread. `onUI` appends under the lock and then wakes the main
// thread (the window posts itself WM_APP); `takeAll` swaps the whole queue out, so that
// work queued while a batch runs waits for a later batch.
//
// Background threads hold the queue itself (shared), never the application: once the
// program closes the queue, their late work is dropped on their own thread and nothing
// reaches the main thread's state again.
class uiQueue {
public:
    using task = std::function<void()>;

    explicit uiQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    void setWake(std::function<void()> wake) {
        std::lock_guard lock(qmu_);
        wake_ = std::move(wake);
    }

    // Queues fn, or drops it once the queue is closed.
    void onUI(task fn) {
        std::function<void()> wake;
        {
            std::lock_guard lock(qmu_);
            if (closed_) return;  // fn is destroyed here, outside the lock
            queue_.push_back(std::move(fn));
            wake = wake_;
        }
        if (wake) wake();
    }

    std::vector<task> takeAll() {
        std::lock_guard lock(qmu_);
        std::vector<task> taken;
        taken.swap(queue_);
        return taken;
    }

    // Runs one batch in order. A task that throws ends the batch: the exception reaches
    // the caller's guard and the tasks after it in the batch are dropped.
    void drain() {
        for (auto& fn : takeAll()) fn();
    }

    // Refuses all further work and drops what is waiting; nothing queued runs after this.
    void close() {
        std::vector<task> dropped;
        {
            std::lock_guard lock(qmu_);
            closed_ = true;
            dropped.swap(queue_);
            wake_ = nullptr;
        }
    }

    bool closed() {
        std::lock_guard lock(qmu_);
        return closed_;
    }

private:
    std::mutex qmu_;
    std::function<void()> wake_;
    std::vector<task> queue_;
    bool closed_ = false;
};
