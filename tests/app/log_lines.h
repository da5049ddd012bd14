#pragma once
// A request's log line follows its answer: checks of the log wait a little for it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "files.h"
#include "logging.h"

// Whether the log shows a match of `pattern` within a few seconds; the text on failure.
inline testing::AssertionResult logShows(const appLog& log, const std::string& pattern) {
    const std::regex wanted(pattern);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::string text = readWholeFile(log.path()).value_or("");
        if (std::regex_search(text, wanted)) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= until)
            return testing::AssertionFailure() << "no match for " << pattern << " in the log:\n" << text;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
