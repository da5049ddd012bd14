#pragma once
#include <cstddef>
#include <filesystem>

// The threads this process has now (Linux: the entries of /proc/self/task).
inline std::size_t processThreadCount() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}
