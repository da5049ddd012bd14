#pragma once
// Timing records of the worker, sent to the host in batches on standard error (staging
// builds). Records hold only kinds, counts and milliseconds in the host's trace schema:
// nothing of the chart, no window titles, no identifiers.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct readTrace {
    std::int64_t frame = 0;       // this reading's number
    std::int64_t firstFrame = 0;  // the number of the first reading of this chart
    bool matched = false;
    std::int64_t durationMs = 0;
    std::int64_t controls = 0;
    std::string_view outcome;     // "OK", "TIMEOUT", "FAULT" or "EMPTY"
    std::string_view result;      // a read_out code: "FULL_ACCEPT", "FULL_HUNG", "FULL_FAULT"
    // Controls left out of a reading that still counts: reasons beside its result.
    bool partHung = false;        // "FULL_HUNG": some did not answer in time
    bool partFailed = false;      // "FULL_FAULT": some answers could not be used
};

// One recognition of the chart's painted text, which counts as a reading of its own
// region: the frame of the exposed-text reading it came with.
struct recognitionTrace {
    std::int64_t frame = 0;
    std::int64_t durationMs = 0;
    bool failed = false;
};

struct publishTrace {
    std::int64_t frame = 0;
    std::int64_t ageMs = 0;  // since the reading it rests on
    std::int64_t gapMs = -1; // since the previous cue, -1 for the first
    std::string_view result; // "PUBLISHED", "NO_MATCH" or "SUPERSEDED"
};

// The recognition engine as the "worker" record tells it: still loading, loaded after
// `loadMs` from the worker's start, or failed to load, and then why: a DLL the runtime
// needs is not on the machine ("ocr_unavailable", "provider_missing"), the bundle's
// folder holds a file its manifest does not list ("ocr_unavailable", "provider_mismatch"),
// or anything else ("ocr_initialization_failed", "init_failed").
struct engineTrace {
    enum class status { warming, ready, unavailable } state = status::warming;
    enum class failure { other, dependencyMissing, bundleChanged };
    std::int64_t loadMs = -1;
    failure why = failure::other;
};

inline constexpr std::size_t traceRecordsPerBatch = 100;
inline constexpr std::size_t traceRecordsKept = 2000;
inline constexpr std::int64_t traceBatchIntervalMs = 1000;

class traceBatcher {
public:
    explicit traceBatcher(std::int64_t startMs = 0) : startMs_(startMs) {}

    void started(const engineTrace& engine, std::int64_t nowMs);  // "run" and "worker" records
    void engine(const engineTrace& engine, std::int64_t nowMs);   // a "worker" record
    void read(const readTrace& trace, std::int64_t nowMs);
    void recognized(const recognitionTrace& trace, std::int64_t nowMs);  // a "roi" record
    void published(const publishTrace& trace, std::int64_t nowMs);
    void event(std::string_view reason, std::int64_t nowMs);

    // The next batch line (with its line feed) when one is due: a full batch, or records
    // waiting for a second, or any records with flushAll. Needs an epoch of 1 or more.
    std::optional<std::string> batch(std::int64_t epoch, std::int64_t nowMs, bool flushAll);

private:
    void add(nlohmann::json record);
    std::int64_t since(std::int64_t nowMs) const;

    std::int64_t startMs_;
    std::int64_t helloMs_ = -1;
    std::int64_t seq_ = 0;
    std::int64_t lastFlush_ = 0;
    std::deque<nlohmann::json> pending_;
};
