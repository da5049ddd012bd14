#include "reader_lifecycle.h"

#include <algorithm>

std::chrono::seconds readerRetryDelay(int failures) {
    if (failures <= 1) return std::chrono::seconds(5);
    if (failures == 2) return std::chrono::seconds(15);
    return std::chrono::seconds(60);
}

bool readerWarmupLifecycle::begin(readerSteadyTime now, bool hasProcess, std::string_view buildEnvironment) {
    if (buildEnvironment != "staging" && buildEnvironment != "production") return false;
    if (hasProcess || verifying || (retryAt && now < *retryAt)) return false;
    verifying = true;
    engine = "warming";
    return true;
}

void readerWarmupLifecycle::failed(readerSteadyTime now) {
    verifying = false;
    engine = "unavailable";
    failures = std::min(failures + 1, readerMaxFailures);
    retryAt = now + readerRetryDelay(failures);
}

void readerWarmupLifecycle::launched() {
    engine = "warming";
    verifying = false;
}

std::string_view readerWarmupLifecycle::status() const {
    return engine == "warming" || engine == "ready" ? std::string_view(engine) : std::string_view("unavailable");
}

bool readerWarmupLifecycle::update(std::string_view status) {
    if (status != "warming" && status != "ready" && status != "unavailable") return false;
    engine = std::string(status);
    if (status == "ready") {
        failures = 0;
        retryAt.reset();
    }
    return true;
}

std::string_view readerKeptReason(std::string_view reason) {
    if (reason == "processing" || reason == "expired_frame" || reason == "own_app_focus" || reason == "covered_window")
        return reason;
    return "none";
}

readerStatusReason readerStateReason(bool paused, std::string_view status, std::string_view reason) {
    bool keeps = !paused && (status == "idle" || status == "ready" || status == "waiting" || status == "starting" ||
                             status == "watching");
    return {std::string(status), std::string(keeps ? readerKeptReason(reason) : "none")};
}

bool readerChartTimedOut(bool chartPending, readerSteadyTime until, readerSteadyTime now) {
    return chartPending && now >= until;
}

bool readerStartTimedOut(bool hasProcess, bool workerReady, readerSteadyTime startedAt, readerSteadyTime now) {
    return hasProcess && !workerReady && now - startedAt > readerReadyDeadline;
}

bool readerCueExpired(std::int64_t expiresAt, readerWallTime now) { return readerUnixMilliseconds(now) >= expiresAt; }

bool readerLeaseExpired(const readerConfig& config, readerWallTime now) {
    return config.Status == "ready" && readerCatalogExpired(config.FetchedAt, now);
}

nlohmann::json readerInfo(const readerInfoInput& in) {
    return {
        {"status", in.hostExists ? in.status : "unavailable"},
        {"reason", in.hostExists ? readerKeptReason(in.reason) : "none"},
        {"paused", in.hostExists && in.paused},
        {"presentationHeld", in.hostExists && in.presentationHeld},
        {"engineStatus", in.hostExists ? in.engineStatus : "unavailable"},
        {"startOnLogin", in.startOnLogin},
        {"startOnLoginAvailable", in.startOnLoginAvailable},
        {"debugShortcutRegistered", in.debugShortcutRegistered},
        {"reviewShortcutRegistered", in.hostExists && in.reviewShortcutRegistered},
    };
}
