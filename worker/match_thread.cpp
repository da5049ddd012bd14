#include "match_thread.h"

matchOutcome runMatch(const matchJob& job) {
    matchOutcome out{job.serial, std::nullopt};
    try {
        out.ruleIds = job.match(job.chart);
    } catch (...) {
        out.ruleIds.reset();
    }
    return out;
}

matchThread::matchThread(std::function<void()> finished) : finished_(std::move(finished)), thread_([this] { run(); }) {}

matchThread::~matchThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void matchThread::submit(matchJob job) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(job);
    }
    changed_.notify_all();
}

std::optional<matchOutcome> matchThread::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(done_);
    done_.reset();
    return out;
}

void matchThread::run() {
    for (;;) {
        matchJob job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
        }
        auto outcome = runMatch(job);
        {
            std::lock_guard lock(mutex_);
            done_ = std::move(outcome);
        }
        if (finished_) finished_();
    }
}
