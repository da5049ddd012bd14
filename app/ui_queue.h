#pragma once
#include <functional>
#include <mutex>
#include <vector>

// Work handed to the main thread. `onUI` appends under the lock and then wakes the main
// thread (the window posts itself WM_APP); `takeAll` swaps the whole queue out, so that
// work queued while a batch runs waits for a later batch.
class uiQueue {
public:
    using task = std::function<void()>;

    explicit uiQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    void onUI(task fn) {
        {
            std::lock_guard lock(qmu_);
            queue_.push_back(std::move(fn));
        }
        if (wake_) wake_();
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

private:
    std::function<void()> wake_;
    std::mutex qmu_;
    std::vector<task> queue_;
};
