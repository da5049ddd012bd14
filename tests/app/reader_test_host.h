#pragma once
// A staging reader host over a copy of the test bundle, on the system's clocks and the
// application's main-thread queue and log, for Windows tests of a real application object.
#include <chrono>
#include <ctime>
#include <string>

#include "app_windows.h"
#include "reader_standin_control.h"
#include "reader_windows.h"

// A time as the page writes `fetchedAt`.
inline std::string rfc3339(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_s(&utc, &secs);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

inline readerHostSettings appReaderHostSettings(app& a, const std::string& bundle) {
    copyTestBundle(bundle);
    readerHostSettings s = testReaderHostSettings(bundle);
    s.steadyNow = [] { return std::chrono::steady_clock::now(); };
    s.wallNow = [] { return readerWallTime(std::chrono::system_clock::now()); };
    s.post = [q = a.mainThread()](std::function<void()> fn) { q->onUI(std::move(fn)); };
    s.log = a.log;
    return s;
}
