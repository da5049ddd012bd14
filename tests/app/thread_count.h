#pragma once
#include <cstddef>
#include <filesystem>
#include <thread>

// The threads this process has now (Linux: the entries of /proc/self/task).
inline std::size_t processThreadCount() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The count a test compares with: taken after one thread has come and gone, because a
// thread sanitizer starts a helper thread of its own at the first thread creation.
inline std::size_t baselineThreadCount() {
    std::thread([] {}).join();
    return processThreadCount();
}
