/*
 * Reduces each cue to two strings, a semantic key for what is recommended and a source for where
 * it was seen, and uses them to tell new cues from repeats. observe makes a new cue visible under
 * a random identifier; a page gesture naming that identifier goes through current, which checks
 * the cue again, and acknowledge, which then clears it. Outside a chart scope, acknowledge stores
 * semantic and source pairs in acks_; inside one it stores rule identifiers in chartRules_.
 * observe does not consult chartRules_, so a cue has to pass through filterChart first.
 */
#include "reader_chart.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "sha256.h"

using nlohmann::json;

namespace {

// Upper-case digits fail as well, so an accepted key has one spelling and sources can be compared
// as plain strings.
bool isLowerHex(std::string_view s, std::size_t length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A plain dump of an empty list would give "[]". The text is hashed, so writing that instead of
// "null" would change the semantic key.
template <class T>
std::string jsonListOrNull(const std::vector<T>& list) {
    return list.empty() ? "null" : json(list).dump();
}

}  // namespace

// The prefix keeps the two kinds apart: a context identifier that happens to be 64 hex digits
// still cannot equal a worker key.
std::string readerRecommendationSource(std::string_view workerSourceKey, std::string_view contextID) {
    if (isLowerHex(workerSourceKey, 64)) return std::string(workerSourceKey);
    return "context:" + std::string(contextID);
}

// Sorts copies, so the cue keeps its own order for the page. RecommendationID, ChartSerial and
// ContextID stay out of the text; a stamped cue therefore still matches a later unstamped one.
// Duplicates are kept: products 11,11 and 11 give different keys.
std::string readerSemanticText(const readerCue& cue) {
    std::vector<std::string> rules = cue.RuleIDs;
    std::vector<std::int64_t> products = cue.ProductIDs;
    std::sort(rules.begin(), rules.end());
    std::sort(products.begin(), products.end());
    return "{\"Epoch\":" + std::to_string(cue.Epoch) + ",\"Practice\":" + std::to_string(cue.PracticeID) +
           ",\"Rules\":" + jsonListOrNull(rules) + ",\"Products\":" + jsonListOrNull(products) + "}";
}

std::string readerRecommendationSemantic(const readerCue& cue) { return sha256Hex(readerSemanticText(cue)); }

json readerRecommendationPayload(const readerCue& cue) {
    json payload = {{"recommendationId", cue.RecommendationID},
                    {"epoch", cue.Epoch},
                    {"practiceId", cue.PracticeID},
                    {"ruleIds", cue.RuleIDs},
                    {"productIds", cue.ProductIDs}};
    if (cue.ChartSerial != 0) payload["chartSerial"] = cue.ChartSerial;
    return payload;
}

// The buffer limits bytes to 32; a larger count would make the span run past it.
std::optional<std::string> readerRecommendations::randomHex(std::size_t bytes) {
    std::array<std::uint8_t, 32> buffer{};
    std::span<std::uint8_t> wanted(buffer.data(), bytes);
    if (!random_ || !random_(wanted)) return std::nullopt;
    return hexLower(wanted);
}

// A failed draw leaves the seed empty, so the next call tries again; once filled it stays the same
// until reset.
std::string readerRecommendations::seed() {
    if (sourceKeySeed_.empty()) sourceKeySeed_ = randomHex(32).value_or("");
    return sourceKeySeed_;
}

bool readerRecommendations::observe(std::string_view workerSourceKey, const readerCue& cue) {
    std::string semantic = readerRecommendationSemantic(cue);
    std::string source = readerRecommendationSource(workerSourceKey, cue.ContextID);
    // Both parts must match. The same recommendation from a source not yet acknowledged can become
    // visible again.
    for (const auto& ack : acks_)
        if (ack.Semantic == semantic && ack.Source == source) return false;
    // The recommendation is already on show: a new source is only noted, so that acknowledge can
    // cover it too, and the result stays false.
    if (visible_ && visible_->Semantic == semantic) {
        auto& sources = visible_->Sources;
        if (std::find(sources.begin(), sources.end(), source) != sources.end()) return false;
        // Makes room for one: with 32 sources the oldest is erased, 31 remain and the push brings
        // back 32.
        if (sources.size() >= readerMaxSources) sources.erase(sources.begin(), sources.end() - (readerMaxSources - 1));
        sources.push_back(source);
        return false;
    }
    // Drawn before visible_ is touched, so a failing random source leaves the previous
    // recommendation in place.
    auto id = randomHex(16);
    if (!id) return false;
    readerRecommendation made{cue, std::move(semantic), {std::move(source)}};
    made.Cue.RecommendationID = *id;
    // Replaces a different visible recommendation without acknowledging it, so the old one may
    // appear again later.
    visible_ = std::move(made);
    return true;
}

std::optional<readerCue> readerRecommendations::current(const readerRecommendationGesture& g, readerWallTime now,
                                                        const readerConfig& config) const {
    if (!visible_ || visible_->Cue.RecommendationID != g.RecommendationID) return std::nullopt;
    if (g.Epoch != config.Epoch || g.PracticeID != config.PracticeID) return std::nullopt;
    return retainedReaderCue(now, config, visible_->Cue);
}

std::optional<readerCue> readerRecommendations::acknowledge(const readerRecommendationGesture& g, readerWallTime now,
                                                            const readerConfig& config) {
    // A gesture that is out of date or no longer passes its rules changes nothing: no
    // acknowledgement is stored and the recommendation stays visible.
    auto retained = current(g, now, config);
    if (!retained) return std::nullopt;
    if (chartRules_) {
        chartRules_->insert(retained->RuleIDs.begin(), retained->RuleIDs.end());
    } else {
        for (const std::string& source : visible_->Sources) {
            // Each source gets its own entry. At 128 entries the oldest is dropped to leave 127
            // before the push.
            if (acks_.size() > readerMaxAcks - 1) acks_.erase(acks_.begin(), acks_.end() - (readerMaxAcks - 1));
            acks_.push_back({visible_->Semantic, source});
        }
    }
    visible_.reset();
    return retained;
}

std::optional<readerCue> readerRecommendations::filterChart(const readerConfig& config, const readerCue& cue) const {
    if (!chartRules_) return cue;
    readerCue out = cue;
    out.RuleIDs.clear();
    for (const std::string& id : cue.RuleIDs)
        if (!chartRules_->contains(id)) out.RuleIDs.push_back(id);
    if (out.RuleIDs.empty()) return std::nullopt;
    // The views point into out.RuleIDs, which must not change while this set is in use.
    std::unordered_set<std::string_view> kept(out.RuleIDs.begin(), out.RuleIDs.end());
    std::unordered_set<std::int64_t> seen;
    out.ProductIDs.clear();
    // Products are rebuilt from the configuration, in its rule order and without duplicates. With
    // rule a handled and a cue naming a and b, only b's products remain.
    for (const readerRule& rule : config.EffectiveRules) {
        if (!kept.contains(rule.ID)) continue;
        for (std::int64_t product : rule.EligibleProductIDs)
            if (seen.insert(product).second) out.ProductIDs.push_back(product);
    }
    if (out.ProductIDs.empty()) return std::nullopt;
    return out;
}

void readerRecommendations::reset() {
    visible_.reset();
    acks_.clear();
    sourceKeySeed_.clear();
    chartRules_.reset();
}

// Passing validation is not enough: if products 11,12 come back as 11 alone, the keys differ and
// the cue is dropped. A mere change of order passes, and the recomputed cue is returned.
std::optional<readerCue> retainedReaderCue(readerWallTime now, const readerConfig& config, const readerCue& cue) {
    auto recomputed = validateReaderRuleEligibility(now, config, cue);
    if (!recomputed || readerRecommendationSemantic(*recomputed) != readerRecommendationSemantic(cue)) return std::nullopt;
    return recomputed;
}

bool readerChartCanBegin(bool paused, bool workerReady, std::string_view engineStatus, std::int64_t epoch,
                         std::int64_t practiceID, readerWallTime now, const readerConfig& config) {
    return readerFetchedAtFresh(config.FetchedAt, now) && config.Status == "ready" && config.Epoch > 0 &&
           config.PracticeID > 0 && config.Epoch == epoch && config.PracticeID == practiceID && !paused &&
           workerReady && engineStatus == "ready";
}

// The new serial also makes a receipt for an earlier pending scope useless.
void readerChartScope::begin(readerSteadyTime now) {
    ++serial;
    pending = true;
    active = false;
    failed = false;
    until = now + readerChartDeadline;
}

// After begin moved the serial from 4 to 5, a late receipt for 4 is refused and the scope keeps
// waiting.
bool readerChartScope::acknowledge(std::int64_t receiptSerial) {
    if (!pending || receiptSerial != serial) return false;
    pending = false;
    active = true;
    failed = false;
    until.reset();
    return true;
}

bool readerChartScope::end(bool failedFlag) {
    // Compared before the fields are overwritten. The serial moves on even when this is false, so
    // a receipt still under way cannot match.
    bool changed = pending || active || failed != failedFlag;
    ++serial;
    pending = false;
    active = false;
    failed = failedFlag;
    until.reset();
    return changed;
}
