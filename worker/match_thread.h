#pragma once
// Matching a chart away from the loop that answers the host: one thread takes the latest
// chart handed to it, matches it and keeps the outcome for the loop to collect. A chart
// that waits when a newer one comes is dropped; only the latest counts.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chart.h"
#include "worker_config.h"

struct matchJob {
    std::uint64_t serial = 0;
    chartSnapshot chart;
    chartMatcher match;
};

struct matchOutcome {
    std::uint64_t serial = 0;
    std::optional<std::vector<std::string>> ruleIds;  // absent: matching threw
};

// Matches at once on the caller's thread.
matchOutcome runMatch(const matchJob& job);

class matchThread {
public:
    // `finished` is called on the matching thread after each outcome (to wake the loop).
    explicit matchThread(std::function<void()> finished = {});
    // Waits for the match in progress and ends the thread.
    ~matchThread();
    matchThread(const matchThread&) = delete;
    matchThread& operator=(const matchThread&) = delete;

    // Hands a chart over and returns at once; a chart still waiting is replaced.
    void submit(matchJob job);
    // The latest outcome not yet taken.
    std::optional<matchOutcome> take();

private:
    void run();

    std::function<void()> finished_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<matchJob> pending_;
    std::optional<matchOutcome> done_;
    bool stopping_ = false;
    std::thread thread_;
};
