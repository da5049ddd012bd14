#pragma once
// Recommendations and the chart scope: validated cues become at most one visible
// recommendation with a fresh unguessable identifier; repeats are suppressed by the
// acknowledgements and, inside a chart scope, by the rules already handled in that chart.
// Main-thread state of the reader host; no lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader_lifecycle.h"
#include "reader_scan.h"

// Fills the bytes from the cryptographic random source; false when it failed. The
// supervisor passes the system's source (BCryptGenRandom on Windows); tests pass their own.
using readerRandomSource = std::function<bool(std::span<std::uint8_t>)>;

inline constexpr std::size_t readerMaxSources = 32;
inline constexpr std::size_t readerMaxAcks = 128;

struct readerRecommendation {
    readerCue Cue;  // with RecommendationID set
    std::string Semantic;
    std::vector<std::string> Sources;  // at most 32, oldest first
};

struct readerRecommendationAck {
    std::string Semantic;
    std::string Source;
};

// The page's reference to a recommendation.
struct readerRecommendationGesture {
    std::string RecommendationID;
    std::int64_t Epoch = 0;
    std::int64_t PracticeID = 0;
};

// The source key: the worker's `sourceKey` when it is 64 lower-case hex digits, else
// "context:" and the context identifier.
std::string readerRecommendationSource(std::string_view workerSourceKey, std::string_view contextID);
// The text whose SHA-256 is the semantic key:
// {"Epoch":5,"Practice":7,"Rules":["blepharitis"],"Products":[11,12]} with sorted lists
// (an empty list written as null).
std::string readerSemanticText(const readerCue& cue);
// The semantic key: 64 lower-case hex digits. Cues with the same lease, practice, rules
// and products (in any order) share it.
std::string readerRecommendationSemantic(const readerCue& cue);

// What the page receives in "reader:recommendation" (and, with `selectionId`, in
// "reader:enroll"); `chartSerial` is left out when 0.
nlohmann::json readerRecommendationPayload(const readerCue& cue);

// The recommendation book of one reader host.
class readerRecommendations {
public:
    explicit readerRecommendations(readerRandomSource random) : random_(std::move(random)) {}

    // 64 lower-case hex digits made from 32 random bytes on first use; empty (and nothing
    // kept) when the random source fails.
    std::string seed();

    // A validated (and chart-filtered) cue from the worker. True when a new
    // recommendation became visible.
    bool observe(std::string_view workerSourceKey, const readerCue& cue);
    // The visible recommendation when the gesture names it under the configuration and
    // it still passes its rules with the same semantic key.
    std::optional<readerCue> current(const readerRecommendationGesture& gesture, readerWallTime now,
                                     const readerConfig& config) const;
    // Dismissal or enrollment: remembers the recommendation as handled and clears it.
    std::optional<readerCue> acknowledge(const readerRecommendationGesture& gesture, readerWallTime now,
                                         const readerConfig& config);
    // Inside an active chart scope: drops the rules already handled in this chart and
    // recomputes the products; nothing when no rule or product remains.
    std::optional<readerCue> filterChart(const readerConfig& config, const readerCue& cue) const;

    void startChart() { chartRules_.emplace(); }
    void endChart() { chartRules_.reset(); }
    // Empties the book: visible recommendation, acknowledgements, seed and chart rules.
    void reset();

    const std::optional<readerRecommendation>& visible() const { return visible_; }
    const std::vector<readerRecommendationAck>& acks() const { return acks_; }
    const std::optional<std::set<std::string>>& chartRules() const { return chartRules_; }

private:
    std::optional<std::string> randomHex(std::size_t bytes);

    readerRandomSource random_;
    std::optional<readerRecommendation> visible_;
    std::vector<readerRecommendationAck> acks_;
    std::string sourceKeySeed_;
    std::optional<std::set<std::string>> chartRules_;
};

// The cue re-checked against its rules; kept only when its semantic key is unchanged (a
// catalog change that alters the products retires the recommendation).
std::optional<readerCue> retainedReaderCue(readerWallTime now, const readerConfig& config, const readerCue& cue);

// A new chart may begin: a fresh, ready configuration whose epoch and practice are above
// 0 and equal to the gesture's, not paused, a ready worker and a ready engine.
bool readerChartCanBegin(bool paused, bool workerReady, std::string_view engineStatus, std::int64_t epoch,
                         std::int64_t practiceID, readerWallTime now, const readerConfig& config);

// The scope opened by the page's "New chart".
struct readerChartScope {
    std::int64_t serial = 0;
    bool pending = false;  // the worker's receipt is awaited
    bool active = false;   // the worker confirmed; the scope is in force
    bool failed = false;   // the last scope ended abnormally
    std::optional<readerSteadyTime> until;  // deadline while pending

    void begin(readerSteadyTime now);
    // The worker's "chart_reset" receipt; true when it made the pending scope active (the
    // caller then runs startChart on the book).
    bool acknowledge(std::int64_t receiptSerial);
    // Ends any scope with the failed flag given (the caller runs endChart on the book).
    // True when the scope's published state (pending, active, failed) changed.
    bool end(bool failedFlag);
    // A reader stop: the scope ends, failed when one was pending or active.
    bool stop() { return end(pending || active); }
};
