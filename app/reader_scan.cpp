#include "reader_scan.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "reader.h"
#include "reader_json.h"
#include "reader_tables.h"

using nlohmann::json;

namespace {

constexpr std::size_t schema1RuleLimit = 26;
constexpr std::size_t schema2RuleLimit = 128;
constexpr std::string_view builtInRuleVersion = "extension-available-0.9.4";
constexpr std::string_view publishedRuleVersion = "web-managed-v1";

bool isSafeIdentifier(std::int64_t n) { return n >= 1 && n <= readerMaxSafeInteger; }

std::size_t ruleLimit(const readerConfig& c) { return c.SchemaVersion == 2 ? schema2RuleLimit : schema1RuleLimit; }

// Members of a decoded record: a null member leaves the field at its zero value, a member
// of another JSON type fails the whole decoding.
bool decodeInt(const json& v, std::int64_t& out) {
    if (v.is_null()) return true;
    auto n = readerJSONInt64(v);
    if (n) out = *n;
    return n.has_value();
}

bool decodeText(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool decodeIntList(const json& v, std::vector<std::int64_t>& out) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    out.reserve(v.size());
    for (const json& entry : v) {
        auto n = readerJSONInt64(entry);
        if (!n) return false;
        out.push_back(*n);
    }
    return true;
}

bool decodeRule(const json& v, readerRule& rule) {
    if (!v.is_object()) return false;
    if (auto id = v.find("id"); id != v.end() && !decodeText(*id, rule.ID)) return false;
    if (auto products = v.find("eligibleProductIds"); products != v.end() && !decodeIntList(*products, rule.EligibleProductIDs))
        return false;
    return true;
}

// The page's configuration object; keys the record does not name are ignored.
std::optional<readerConfig> decodeConfig(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    readerConfig c;
    for (const auto& [key, v] : doc.items()) {
        bool ok = true;
        if (key == "schemaVersion") {
            ok = decodeInt(v, c.SchemaVersion);
        } else if (key == "ruleVersion") {
            ok = decodeText(v, c.RuleVersion);
        } else if (key == "status") {
            ok = decodeText(v, c.Status);
        } else if (key == "practiceId") {
            ok = decodeInt(v, c.PracticeID);
        } else if (key == "epoch") {
            ok = decodeInt(v, c.Epoch);
        } else if (key == "fetchedAt") {
            ok = decodeText(v, c.FetchedAt);
        } else if (key == "effectiveRules") {
            if (v.is_null()) continue;
            ok = v.is_array();
            for (std::size_t i = 0; ok && i < v.size(); ++i) ok = decodeRule(v[i], c.EffectiveRules.emplace_back());
        } else if (key == "matchingRules") {
            if (v.is_null()) continue;
            c.MatchingRules = decodeReaderMatchingSnapshot(v);
            ok = c.MatchingRules.has_value();
        }
        if (!ok) return std::nullopt;
    }
    return c;
}

// The "configure" command that would carry this configuration, with the longest seed.
bool configureCommandFits(std::string_view text, std::int64_t epoch) {
    static const std::string longestSeed(64, '0');
    return encodeReaderCommand(readerConfigureCommand(epoch, std::string(text), longestSeed)).has_value();
}

std::string checkRules(const readerConfig& c, const std::set<std::string>* publishedIDs) {
    if (c.EffectiveRules.size() > ruleLimit(c)) return std::string(readerInvalidRules);
    if ((c.Status == "ready") == c.EffectiveRules.empty()) return std::string(readerInvalidRules);
    std::set<std::string_view> seenRules;
    for (const readerRule& rule : c.EffectiveRules) {
        bool allowed = publishedIDs ? publishedIDs->contains(rule.ID) : readerTableHas(readerRuleIDs, rule.ID);
        if (!allowed || !seenRules.insert(rule.ID).second) return std::string(readerInvalidRules);
        if (rule.EligibleProductIDs.empty() || rule.EligibleProductIDs.size() > readerMaxProductsPerRule)
            return std::string(readerInvalidRules);
        std::unordered_set<std::int64_t> seenProducts;
        for (std::int64_t product : rule.EligibleProductIDs)
            if (!isSafeIdentifier(product) || !seenProducts.insert(product).second) return std::string(readerInvalidProducts);
    }
    return {};
}

bool cueMatchesLease(readerWallTime now, const readerConfig& c, const readerCue& cue) {
    return readerFetchedAtFresh(c.FetchedAt, now) && c.Status == "ready" && cue.Epoch == c.Epoch &&
           cue.PracticeID == c.PracticeID && !cue.RuleIDs.empty() && cue.RuleIDs.size() <= ruleLimit(c);
}

}  // namespace

bool readerContextIDValid(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string readerReason(const json& value) {
    if (value.is_string()) {
        const auto& r = value.get_ref<const std::string&>();
        if (r == "processing" || r == "expired_frame" || r == "own_app_focus" || r == "covered_window") return r;
    }
    return "none";
}

readerConfigResult validateReaderConfig(std::string_view text, std::int64_t currentEpoch, readerWallTime now) {
    auto refuse = [](std::string_view code) { return readerConfigResult{{}, std::string(code)}; };
    if (text.size() > readerMaxConfigText) return refuse(readerInvalidConfiguration);
    auto doc = parseReaderJSON(text);
    std::optional<readerConfig> decoded;
    if (doc) decoded = decodeConfig(*doc);
    if (!decoded) return refuse(readerInvalidConfiguration);
    readerConfig& c = *decoded;
    if (!configureCommandFits(text, c.Epoch)) return refuse(readerInvalidConfiguration);
    if (c.SchemaVersion != 1 && c.SchemaVersion != 2) return refuse(readerInvalidConfiguration);
    if (c.Epoch <= currentEpoch || c.Epoch > readerMaxSafeInteger) return refuse(readerInvalidConfiguration);
    if (c.Status != "ready" && c.Status != "empty") return refuse(readerConfigurationUnavailable);
    if (!readerFetchedAtFresh(c.FetchedAt, now)) return refuse(readerInvalidConfiguration);
    if (!isSafeIdentifier(c.PracticeID)) return refuse(readerInvalidConfiguration);
    std::optional<readerSnapshotResult> published;
    if (c.SchemaVersion == 1) {
        if (c.RuleVersion != builtInRuleVersion || c.MatchingRules) return refuse(readerInvalidConfiguration);
    } else {
        if (c.RuleVersion != publishedRuleVersion) return refuse(readerInvalidConfiguration);
        published = validateReaderMatchingSnapshot(c.MatchingRules ? &*c.MatchingRules : nullptr);
        if (!published->error.empty()) return refuse(published->error);
    }
    if (auto rules = checkRules(c, published ? &published->ids : nullptr); !rules.empty()) return refuse(rules);
    return {std::move(c), {}};
}

std::optional<readerCue> validateReaderCue(bool paused, readerWallTime now, const readerConfig& c, const readerCue& cue) {
    if (paused || !cueMatchesLease(now, c, cue)) return std::nullopt;
    std::int64_t nowMs = readerUnixMilliseconds(now);
    if (cue.ExpiresAt <= nowMs || cue.ExpiresAt - nowMs > readerMaxCueLifetime.count()) return std::nullopt;
    if (!readerContextIDValid(cue.ContextID)) return std::nullopt;
    return validateReaderRuleEligibility(now, c, cue);
}

std::optional<readerCue> validateReaderRuleEligibility(readerWallTime now, const readerConfig& c, const readerCue& cue) {
    if (!cueMatchesLease(now, c, cue)) return std::nullopt;
    std::unordered_map<std::string_view, const readerRule*> enabled;
    for (const readerRule& rule : c.EffectiveRules) enabled.emplace(rule.ID, &rule);
    std::unordered_set<std::string_view> seenRules;
    std::unordered_set<std::int64_t> seenProducts;
    readerCue out = cue;
    out.ProductIDs.clear();
    for (const std::string& id : cue.RuleIDs) {
        auto rule = enabled.find(id);
        if (rule == enabled.end() || !seenRules.insert(id).second) return std::nullopt;
        for (std::int64_t product : rule->second->EligibleProductIDs)
            if (seenProducts.insert(product).second) out.ProductIDs.push_back(product);
    }
    return out;
}
