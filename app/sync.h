#pragma once
// The lock and condition variable of the request workers and of those who wait for them,
// and the log's lock. On Windows they are the system's slim reader/writer lock and
// condition variable: the C++ library's own go through a pthreads layer there, which takes
// several times as long to hand work to a sleeping thread, and every request does that
// twice. Elsewhere they are the standard ones.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

class fastMutex {
public:
    fastMutex() = default;
    fastMutex(const fastMutex&) = delete;
    fastMutex& operator=(const fastMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class fastCondition {
public:
    using lockType = std::unique_lock<fastMutex>;
    using clock = std::chrono::steady_clock;

    fastCondition() = default;
    fastCondition(const fastCondition&) = delete;
    fastCondition& operator=(const fastCondition&) = delete;

    void notify_one() { WakeConditionVariable(&cv_); }
    void notify_all() { WakeAllConditionVariable(&cv_); }

    template <class Predicate>
    void wait(lockType& lock, Predicate ready) {
        while (!ready()) sleep(lock, INFINITE);
    }

    std::cv_status wait_until(lockType& lock, clock::time_point when) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(when - clock::now()).count();
        if (left <= 0) return std::cv_status::timeout;
        sleep(lock, static_cast<DWORD>(std::min<long long>(left, INFINITE - 1)));
        return clock::now() >= when ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

    template <class Predicate>
    bool wait_until(lockType& lock, clock::time_point when, Predicate ready) {
        while (!ready()) {
            if (wait_until(lock, when) == std::cv_status::timeout) return ready();
        }
        return true;
    }

    template <class Rep, class Period, class Predicate>
    bool wait_for(lockType& lock, std::chrono::duration<Rep, Period> span, Predicate ready) {
        return wait_until(lock, clock::now() + std::chrono::ceil<clock::duration>(span), ready);
    }

private:
    // Spurious and timed-out wakes alike return here; the callers check their condition.
    void sleep(lockType& lock, DWORD ms) { SleepConditionVariableSRW(&cv_, lock.mutex()->native(), ms, 0); }

    CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

#else

using fastMutex = std::mutex;
using fastCondition = std::condition_variable;

#endif
