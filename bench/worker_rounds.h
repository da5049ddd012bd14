#pragma once
// What the worker benchmarks share: percentiles, and rounds of charts brought to the front
// in turn, each timed until the worker's cue for the chart's rule.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "worker_process.h"

namespace workertest {

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

struct chartRound {
    chartProgram* chart;
    std::string rule;  // the rule its cue names first
};

// Milliseconds from each chart coming to the front to the worker's cue for it, the charts
// taking turns, with `pause` after each cue. A round without a cue within `limit` is left
// out and reported on standard error with the events it brought.
inline std::vector<double> frontToCue(workerProcess& worker, const std::vector<chartRound>& charts, int rounds,
                                      std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        const chartRound& next = charts[std::size_t(round) % charts.size()];
        std::size_t from = worker.seen();
        auto started = std::chrono::steady_clock::now();
        if (!next.chart->takeForeground()) continue;
        auto isCue = [&](const json& e) {
            return e.value("type", "") == "cue" && e.contains("ruleIds") && e["ruleIds"].is_array() &&
                   !e["ruleIds"].empty() && e["ruleIds"][0] == next.rule;
        };
        if (!worker.next(isCue, limit, from)) {
            std::fprintf(stderr, "round %d: no cue\n", round);
            for (auto& e : worker.events([](const json&) { return true; }, from)) std::fprintf(stderr, "   %s\n", e.dump().c_str());
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        Sleep(DWORD(pause.count()));
    }
    return latencies;
}

}  // namespace workertest
