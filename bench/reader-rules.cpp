// Figures for the reader's rules core: cue lines decoded, judged and validated per second
// against a full built-in configuration, and the peak memory while framing event lines of
// the largest allowed size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader.h"
#include "reader_scan.h"
#include "reader_tables.h"

namespace {

using clockType = std::chrono::steady_clock;

// On Linux this is in KiB and is the highest value since the process started, so it never falls
// when memory is freed.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void cueThroughput() {
    // A fixed time, one minute after the configuration's fetchedAt, keeps the result independent
    // of the day the benchmark runs. The cues expire four seconds after it.
    const readerWallTime now{std::chrono::seconds(1901268060)};
    nlohmann::json config = {{"schemaVersion", 1},          {"ruleVersion", "extension-available-0.9.4"},
                             {"status", "ready"},           {"practiceId", 77},
                             {"epoch", 5},                  {"fetchedAt", "2030-04-01T10:00:00Z"},
                             {"effectiveRules", nlohmann::json::array()}};
    // Each rule gets six product ids of its own: 1000 to 1005 for the first, 1006 to 1011 for the
    // second.
    std::int64_t product = 1000;
    for (auto id : readerRuleIDs) {
        std::vector<std::int64_t> products;
        for (int i = 0; i < 6; ++i) products.push_back(product++);
        config["effectiveRules"].push_back({{"id", id}, {"eligibleProductIds", products}});
    }
    auto adopted = validateReaderConfig(config.dump(), 4, now);
    if (!adopted.error.empty()) {
        std::printf("configuration refused: %s\n", adopted.error.c_str());
        return;
    }
    std::vector<std::string> lines;
    // The second rule index never equals the first, as i and 7i + 3 always differ by an odd number
    // and 26 is even: i = 0 gives 0 and 3, i = 1 gives 1 and 10. Building the lines here keeps
    // that cost out of the timing.
    for (int i = 0; i < 64; ++i) {
        nlohmann::json cue = {{"schemaVersion", 1},
                              {"type", "cue"},
                              {"epoch", 5},
                              {"practiceId", 77},
                              {"ruleIds", {readerRuleIDs[i % 26], readerRuleIDs[(i * 7 + 3) % 26]}},
                              {"productIds", {1000 + i, 1001 + i}},
                              {"expiresAt", readerUnixMilliseconds(now) + 4000},
                              {"contextId", "chart:" + std::to_string(i)},
                              {"sourceKey", std::string(64, 'a' + i % 6)},
                              {"sourceBounds", {{"left", 0}, {"top", 0}, {"right", 1280}, {"bottom", 900}}}};
        lines.push_back(cue.dump());
    }
    // The epoch matches the one in the configuration and the cues.
    readerHostView host{.buildEnvironment = "staging", .epoch = 5, .workerReady = true, .configurationReady = true};
    const int rounds = 300000;
    int accepted = 0;
    auto start = clockType::now();
    for (int i = 0; i < rounds; ++i) {
        readerDecodedLine decoded;
        if (acceptReaderLine(lines[i % lines.size()], host, &decoded).verdict != readerVerdict::accept) continue;
        if (validateReaderCue(false, now, adopted.config, readerCueFromEvent(decoded.message))) ++accepted;
    }
    // The rate counts all rounds, refused lines included, so the accepted count is printed beside
    // it to show how many got through both steps.
    double seconds = std::chrono::duration<double>(clockType::now() - start).count();
    std::printf("cue lines decoded and validated: %.0f per second (%d lines, %d accepted, goal >= 100000)\n",
                rounds / seconds, rounds, accepted);
}

void framingMemory() {
    // One short of the limit, so that the line with its newline is exactly readerMaxEventLine
    // bytes.
    const std::string line(readerMaxEventLine - 1, 'x');
    const std::size_t chunk = 65536;
    // One framer serves all 64 lines, so memory it held on to from line to line would show as a
    // rising peak.
    readerLineFramer framer = readerLineFramer::forEvents();
    std::size_t handed = 0;
    auto count = [&](std::string_view l) {
        handed += l.size();
        return true;
    };
    long before = peakKiB();
    for (int n = 1; n <= 64; ++n) {
        std::string bytes = line + "\n";
        // Feeding 64 KiB at a time makes the framer join a line from many pieces; substr shortens
        // the last one.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) framer.feed(std::string_view(bytes).substr(at, chunk), count);
        if (n == 1 || n == 8 || n == 64)
            std::printf("peak memory after framing %2d lines of 1,048,576 bytes: %ld KiB (before: %ld KiB)\n", n, peakKiB(),
                        before);
    }
    // The newline is not counted, so the callback must have received exactly the text of 64 lines.
    if (handed != 64 * line.size()) std::printf("framing lost bytes\n");
}

}  // namespace

int main() {
    // Runs first, so its own peak is already part of the "before" figure that framingMemory
    // prints.
    cueThroughput();
    framingMemory();
}
