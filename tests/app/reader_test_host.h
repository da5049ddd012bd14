#pragma once
// The settings of a staging reader host over the test bundle (reader-bundle beside the
// tests), on the system's clocks, for Windows tests that run a real application object.
#include <chrono>
#include <ctime>
#include <string>

#include "files.h"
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

// The bundle copied to `bundle`; each call of the random source fills its bytes with the
// next value, so every recommendation gets an identifier of its own.
inline readerHostSettings testReaderHostSettings(const std::string& bundle, readerPost post, std::shared_ptr<appLog> log) {
    copyTestBundle(bundle);
    readerHostSettings s;
    s.environment = "staging";
    s.version = "1.0.21";
    s.manifestDigest = readWholeFile(testExeFolder() + "\\reader-bundle\\digest.txt").value_or("").substr(0, 64);
    s.bundle = bundle;
    s.env = processEnvironment;
    s.steadyNow = [] { return std::chrono::steady_clock::now(); };
    s.wallNow = [] { return readerWallTime(std::chrono::system_clock::now()); };
    s.random = [n = std::uint8_t(0)](std::span<std::uint8_t> bytes) mutable {
        ++n;
        for (auto& b : bytes) b = n;
        return true;
    };
    s.post = std::move(post);
    s.log = std::move(log);
    return s;
}
