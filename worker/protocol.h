#pragma once
// The worker's side of the line protocol with the host: commands arrive on standard input,
// one JSON object per line; events leave on standard output the same way. Every event
// this file writes carries schemaVersion 1 and decodes as the host's event record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rect.h"

// The longest command line taken (line feed excluded); a longer one is skipped whole.
inline constexpr std::size_t workerMaxCommandBytes = 1048576;

struct configureCommand {
    std::int64_t epoch = 0;
    std::string config;         // the configuration object as compact JSON text
    std::string sourceKeySeed;  // 64 lower-case hex digits, or empty
};
struct pauseCommand {
    bool paused = false;
};
struct revokeCommand {
    std::int64_t epoch = 0;
};
struct chartResetCommand {
    std::int64_t epoch = 0;
    std::int64_t serial = 0;
};
struct presentationCommand {
    std::int64_t serial = 0;
    bool held = false;
};
using workerCommand =
    std::variant<configureCommand, pauseCommand, revokeCommand, chartResetCommand, presentationCommand>;

// One command line (without its line feed). Anything that is not a known command of
// schema version 1 with all its members of the right type is nothing: the worker ignores it.
std::optional<workerCommand> parseWorkerCommand(std::string_view line);

// What a cue carries to the host.
struct workerCue {
    std::int64_t epoch = 0;
    std::int64_t practiceId = 0;
    std::vector<std::string> ruleIds;
    std::vector<std::int64_t> productIds;
    std::int64_t expiresAt = 0;  // Unix milliseconds
    std::string contextId;
    std::string sourceKey;  // empty: left out
    Rect sourceBounds;

    bool operator==(const workerCue&) const = default;
};

// Event lines, each ending in a line feed.
std::string readyEvent();
std::string engineEvent(std::string_view status);  // "warming", "ready" or "unavailable"
std::string stateEvent(std::int64_t epoch, std::string_view status, std::string_view reason);
std::string cueEvent(const workerCue& cue);
std::string clearEvent(std::int64_t epoch);
std::string chartResetEvent(std::int64_t epoch, std::int64_t serial);
std::string presentationEvent(std::int64_t epoch, std::int64_t serial, bool held);
std::string diagnosticEvent(std::int64_t epoch, std::string_view code);
