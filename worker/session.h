#pragma once
// What the worker says and when. The session takes the host's commands and what the
// reader found in front, and answers with event lines; it does no reading and no I/O of
// its own, and takes the time from its caller, so every conversation can be replayed.
//
// Decisions:
// - "configure" is adopted once per process; a later one is ignored, and so is one under
//   an epoch that a "revoke" already passed. A "revoke" voids the configuration. Reading
//   runs only with a ready configuration, not paused.
// - State: "waiting" with no chart in front; "watching" otherwise, with the reason
//   "own_app_focus" (the host or this worker is in front), "covered_window" (another
//   program's window covers the chart), "processing" (a new chart not yet read) or
//   "expired_frame" (the chart could not be read in time), else "none". A state is sent
//   when it changes.
// - Cue: for the chart in front, read, uncovered, matching at least one rule, within the
//   catalog lease. Sent when anything it carries changes (rules, products, chart, bounds)
//   and again before it expires; "clear" withdraws it when the chart stops matching.
// - Every "chart_reset" and "presentation" is echoed at once.
// - Painted text: the chart's exposed texts are matched together with the latest text
//   recognition of the same chart (same window, same patient), which arrives after the
//   reading its frame came with; a recognition of another chart is dropped. A failed
//   recognition keeps the painted texts read before.
// - "engine" tells the recognition engine's status when it changes ("warming" is sent
//   before "ready"). Exposed text is read and cues are sent whatever the engine's status:
//   the host takes cues without looking at it, so the card appears for exposed text while
//   the models load and when they cannot be loaded.
// - Matching runs where `startMatch` puts it: at once by default, or on another thread
//   (match_thread.h), whose outcome comes back through matched(). Commands are answered
//   meanwhile. Only the outcome of the latest chart texts handed over counts; until the
//   first outcome of a chart its state is "processing", and a reading's trace record and
//   diagnostics wait for its outcome. Texts equal to those of the last good match are not
//   matched again: that outcome stands.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chart.h"
#include "match_thread.h"
#include "protocol.h"
#include "rect.h"
#include "trace_records.h"
#include "worker_config.h"

// What is in front, found without reading the chart.
struct chartView {
    enum class front { nothing, ownApp, chart };
    front inFront = front::nothing;
    std::string windowId;    // stable for one window of one process
    std::string patientKey;  // tells one patient's chart from another's in that window
    Rect client;             // the chart window's client area, screen pixels
    bool covered = false;
};

// One reading of the chart in front.
struct chartReadResult {
    enum class outcome { ok, timedOut, failed };
    outcome result = outcome::ok;
    chartSnapshot snapshot;
    std::int64_t startedAt = 0;   // Unix ms
    std::int64_t durationMs = 0;
    std::int64_t controls = 0;    // controls found
    std::int64_t hungControls = 0;    // left out: they did not answer in time
    std::int64_t failedControls = 0;  // left out or cut: their answers could not be used
    bool captureFailed = false;   // the client area could not be captured for recognition
};

// One chart of one patient in one window: what a frame and its recognition belong to.
std::string chartKeyOf(const chartView& view);

// The text recognition of a frame of the chart `chart` (chartKeyOf).
struct paintedReading {
    std::string chart;
    std::vector<chartText> texts;  // visible_block texts
    bool failed = false;           // the frame could not be read
    std::int64_t durationMs = 0;   // the recognition's time
};

inline constexpr std::int64_t workerCueLifetimeMs = 6000;  // the host takes at most 8,000
inline constexpr std::int64_t workerCueRefreshMs = 2500;   // sent again this long before expiry
inline constexpr std::int64_t workerClinicalTtlMs = 15000; // a chart not read again for this long is stale

struct workerSessionSettings {
    std::string environment;  // "staging" sends diagnostics and trace batches
    std::string salt;         // random per process, keys the context identifiers
    std::int64_t startedAt = 0;  // Unix ms; trace times count from it
    std::function<std::expected<workerConfig, std::string>(std::string_view)> adopt = adoptWorkerConfig;
    // Starts matching a chart: the outcome at once, or nothing when it comes later.
    std::function<std::optional<matchOutcome>(matchJob)> startMatch = [](matchJob job) { return runMatch(job); };
};

class workerSession {
public:
    explicit workerSession(workerSessionSettings settings);

    std::vector<std::string> handle(const workerCommand& command, std::int64_t nowMs);
    // Reading is wanted: a ready configuration, not paused.
    bool wantsChart() const;
    // What is in front now, with a reading of it when one was made this round.
    std::vector<std::string> observe(const chartView& view, const chartReadResult* reading, std::int64_t nowMs);
    // The passing of time: cue refresh, catalog lease, stale readings.
    std::vector<std::string> tick(std::int64_t nowMs);
    // The latest text recognition of a chart's frame.
    std::vector<std::string> painted(const paintedReading& reading, std::int64_t nowMs);
    // The outcome of a match that startMatch left for later.
    std::vector<std::string> matched(const matchOutcome& outcome, std::int64_t nowMs);
    // The recognition engine's status now: "warming", "ready" or "unavailable".
    // `why` tells the trace what made it unavailable.
    std::vector<std::string> engine(std::string_view engineStatus, std::int64_t nowMs,
                                    engineTrace::failure why = engineTrace::failure::other);
    // The chart in front needs a reading: new, changed, or last read long enough ago.
    bool needsReading(const chartView& view, std::int64_t nowMs, std::int64_t rereadMs) const;
    // Trace batches due (staging only), each a line for standard error.
    std::vector<std::string> traceLines(std::int64_t nowMs, bool flushAll);

private:
    struct chartState {
        std::string windowId;
        std::string patientKey;
        Rect client;
        bool covered = false;
        bool read = false;
        bool failed = false;
        bool timedOut = false;
        std::int64_t lastGoodRead = 0;  // Unix ms
        std::int64_t lastRead = 0;
        std::vector<std::string> matched;
        std::int64_t frame = 0;
        chartSnapshot exposed;            // the last good reading's texts
        std::vector<chartText> painted;   // the latest recognition's texts
        std::uint64_t pendingMatch = 0;   // the serial of the match awaited, or 0
        chartSnapshot matching;           // the texts of the match awaited
        std::optional<chartSnapshot> matchedTexts;  // the texts the last good match was of
        bool matchedOnce = false;
        // A reading whose match is awaited: what its trace record and diagnostics need.
        struct awaitedReading {
            readTrace trace;
            bool first = false;
            bool hadMatches = false;
            bool empty = false;
            bool captureFailed = false;
            std::int64_t startedAt = 0;
        };
        std::optional<awaitedReading> awaited;
    };

    void adopt(const configureCommand& command, std::int64_t nowMs, std::vector<std::string>& out);
    void evaluate(std::int64_t nowMs, std::vector<std::string>& out);
    void sendState(std::string_view status, std::string_view reason, std::vector<std::string>& out);
    void withdrawCue(std::vector<std::string>& out);
    std::optional<workerCue> wantedCue(std::int64_t nowMs) const;
    void diagnostic(std::string_view code, std::vector<std::string>& out);
    void takeReading(const chartReadResult& reading, std::int64_t nowMs, std::vector<std::string>& out);
    void match(chartState& chart, std::int64_t nowMs, std::vector<std::string>& out);
    void applyMatch(const matchOutcome& outcome, std::int64_t nowMs, std::vector<std::string>& out);
    bool leaseFresh(std::int64_t nowMs) const;

    workerSessionSettings settings_;
    bool configured_ = false;
    std::optional<workerConfig> config_;
    std::int64_t epoch_ = 0;
    std::string seed_;
    bool paused_ = false;
    bool leaseOver_ = false;
    std::int64_t chartSerial_ = 0;
    chartView::front front_ = chartView::front::nothing;
    std::optional<chartState> chart_;
    std::optional<std::pair<std::string, std::string>> lastState_;
    std::optional<workerCue> lastCue_;
    std::int64_t lastCueAt_ = 0;
    std::int64_t frames_ = 0;
    std::uint64_t matchSerial_ = 0;
    engineTrace engine_;  // the recognition engine's status, as told
    traceBatcher trace_;
};
