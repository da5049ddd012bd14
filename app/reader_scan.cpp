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

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fixed-width decimal digits at text[at..at+n).
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

}  // namespace

std::int64_t readerUnixMilliseconds(readerWallTime t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::optional<readerTimestamp> parseRFC3339(std::string_view t) {
    // 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)
    auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' || t[13] != ':' ||
        t[16] != ':' || t[10] != 'T')
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    if (*day > monthDays[*month - 1] + (*month == 2 && isLeap(*year))) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t start = ++at;
        int scale = 0;
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
            if (scale++ < 9) nanos = nanos * 10 + (t[at] - '0');
        if (at == start) return std::nullopt;
        for (; scale < 9; ++scale) nanos *= 10;
    }
    std::int64_t offset = 0;
    if (at < t.size() && t[at] == 'Z') {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        auto oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
        if (!oh || !om || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = (t[at] == '-' ? -1 : 1) * (std::int64_t(*oh) * 3600 + *om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    std::int64_t seconds = daysFromCivil(*year, unsigned(*month), unsigned(*day)) * 86400 + *hour * 3600 +
                           *minute * 60 + *second - offset;
    return readerTimestamp{seconds, static_cast<std::int32_t>(nanos)};
}

namespace {

// now minus the time, in nanoseconds, clamped to well beyond the lease either way.
std::optional<std::int64_t> ageOf(std::string_view fetchedAt, readerWallTime now) {
    auto at = parseRFC3339(fetchedAt);
    if (!at) return std::nullopt;
    auto sinceEpoch = now.time_since_epoch();
    std::int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
    std::int64_t nowNanos = (sinceEpoch - std::chrono::seconds(nowSeconds)).count();
    std::int64_t seconds = std::clamp<std::int64_t>(nowSeconds - at->seconds, -86400, 86400);
    return seconds * 1'000'000'000 + (nowNanos - at->nanoseconds);
}

constexpr std::int64_t leaseNanos = std::chrono::nanoseconds(readerCatalogLease).count();

}  // namespace

bool readerFetchedAtFresh(std::string_view fetchedAt, readerWallTime now) {
    auto age = ageOf(fetchedAt, now);
    return age && *age >= 0 && *age < leaseNanos;
}

bool readerCatalogExpired(std::string_view fetchedAt, readerWallTime now) {
    auto age = ageOf(fetchedAt, now);
    return !age || *age >= leaseNanos;
}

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
