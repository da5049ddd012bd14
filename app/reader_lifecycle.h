#pragma once
// The arithmetic of the worker's life: the start and retry bookkeeping, the status and
// reason shown to the page, the supervision tick's deadlines and the `reader` member of
// the host information. Pure; the supervisor passes the clock readings in.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reader_scan.h"

// Monotonic time for retry waits and deadlines.
using readerSteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds readerReadyDeadline{30};
inline constexpr std::chrono::seconds readerChartDeadline{10};
inline constexpr int readerMaxFailures = 3;

// The waits after one, two, and three or more failures in a row.
std::chrono::seconds readerRetryDelay(int failures);

// The worker's start and retry bookkeeping.
struct readerWarmupLifecycle {
    std::string engine;  // engine status; empty at start
    bool verifying = false;
    int failures = 0;  // consecutive, at most 3
    std::optional<readerSteadyTime> retryAt;

    // A start may begin: a staging or production build, no process, none under way and
    // the retry time reached. Marks the start under way with the engine "warming".
    bool begin(readerSteadyTime now, bool hasProcess, std::string_view buildEnvironment);
    // Every stop and every failed start: the next start waits 5, 15, then 60 seconds.
    void failed(readerSteadyTime now);
    void launched();
    // The engine status as published: "warming" or "ready", else "unavailable".
    std::string_view status() const;
    // An "engine" event's status; "ready" also resets the failure count and retry time.
    bool update(std::string_view status);
    // Restarts the host asks for itself start at the next tick.
    void clearRetry() { retryAt.reset(); }
};

// The status and reason the page sees after `readerStateReason`: the reason is kept only
// when not paused, for the statuses "idle", "ready", "waiting", "starting" and
// "watching", and when it is one of the four kept reasons; otherwise "none".
struct readerStatusReason {
    std::string status;
    std::string reason;
};
readerStatusReason readerStateReason(bool paused, std::string_view status, std::string_view reason);
// The reason itself when it is one of the four the host keeps, else "none".
std::string_view readerKeptReason(std::string_view reason);

// Tick step 2: a chart scope is pending and its deadline has come.
bool readerChartTimedOut(bool chartPending, readerSteadyTime until, readerSteadyTime now);
// Tick step 3: a process that has not sent "ready" more than 30 seconds after its start.
bool readerStartTimedOut(bool hasProcess, bool workerReady, readerSteadyTime startedAt, readerSteadyTime now);
// Tick step 5: the current cue's expiry (Unix milliseconds) has come.
bool readerCueExpired(std::int64_t expiresAt, readerWallTime now);
// Tick step 6: a ready configuration whose catalog lease has run out.
bool readerLeaseExpired(const readerConfig& config, readerWallTime now);

// What `readerInfo` reports; `hostExists` false gives the answers without a reader host.
struct readerInfoInput {
    bool hostExists = false;
    std::string_view status;
    std::string_view reason;
    bool paused = false;
    bool presentationHeld = false;
    std::string_view engineStatus;
    bool startOnLogin = false;
    bool startOnLoginAvailable = false;
    bool debugShortcutRegistered = false;
    bool reviewShortcutRegistered = false;
};
nlohmann::json readerInfo(const readerInfoInput& in);
