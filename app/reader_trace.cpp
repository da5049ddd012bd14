#include "reader_trace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace {

// ---- a JSON reader that keeps each number's text ----
// Trace integers must be written canonically, so the text of every number is kept as
// written; the number grammar is deliberately loose ("01", "+1") so that such values
// reach the canonical check and count as invalid batches rather than vanish as non-JSON.

struct traceValue {
    enum class type { null, boolean, number, string, array, object } kind = type::null;
    std::string text;  // a number's text, a string's decoded value, "true"/"false"
    std::vector<traceValue> items;  // an array's values, or an object's values
    std::vector<std::string> keys;  // an object's keys, beside its values in `items`

    const traceValue* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

class traceReader {
public:
    explicit traceReader(std::string_view text) : s_(text) {}

    // Text after the first value is reported rather than refused, so a trace object followed by
    // stray characters can still be recognised as a trace and counted as an invalid batch.
    std::optional<traceValue> document(bool& trailing) {
        traceValue v;
        if (!value(v, 0)) return std::nullopt;
        skipSpace();
        trailing = at_ != s_.size();
        return v;
    }
    // Meaningful once document() has run; covers objects at every depth it read.
    bool duplicateKey() const { return duplicate_; }

private:
    // Bounds the recursion between value, object and array. The top value has depth 0, so an
    // element at depth 16 is read and one at depth 17 fails the whole document.
    static constexpr int deepest = 16;

    void skipSpace() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    // Moves at_ only on a match, so a caller can try another word from the same place. Near the
    // end substr yields a shorter view, which simply compares unequal.
    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Expects a fresh `out`, because the null branch sets nothing and relies on the default kind.
    // Returning false abandons the whole document; there is no recovery at a lower level.
    bool value(traceValue& out, int depth) {
        if (depth > deepest) return false;
        skipSpace();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = traceValue::type::string;
            return string(out.text);
        }
        // What follows the word is not checked here. In "truex" the "x" is left over, and the
        // enclosing object or array refuses it because it is neither a comma nor a closing
        // bracket.
        for (std::string_view word : {"true", "false"}) {
            if (literal(word)) {
                out.kind = traceValue::type::boolean;
                out.text = word;
                return true;
            }
        }
        if (literal("null")) return true;
        // Takes a whole run of letters, digits, signs and dots, so even an unknown bare word such
        // as abc becomes a "number". canonicalInteger refuses it later, when the record or header
        // is checked.
        const std::size_t start = at_;
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '+' ||
                                   s_[at_] == '-' || s_[at_] == '.'))
            ++at_;
        // Nothing was consumed, as with the "]" after the comma in [1,]; this is what refuses a
        // trailing comma in an array.
        if (at_ == start) return false;
        out.kind = traceValue::type::number;
        out.text = std::string(s_.substr(start, at_ - start));
        return true;
    }

    bool object(traceValue& out, int depth) {
        out.kind = traceValue::type::object;
        ++at_;
        skipSpace();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        std::unordered_set<std::string> seen;
        for (;;) {
            skipSpace();
            if (at_ >= s_.size() || s_[at_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (at_ >= s_.size() || s_[at_] != ':') return false;
            ++at_;
            traceValue v;
            if (!value(v, depth + 1)) return false;
            if (!seen.insert(key).second) duplicate_ = true;
            out.keys.push_back(std::move(key));
            out.items.push_back(std::move(v));
            skipSpace();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == '}') return ++at_, true;
            if (s_[at_] != ',') return false;
            ++at_;
        }
    }

    bool array(traceValue& out, int depth) {
        out.kind = traceValue::type::array;
        ++at_;
        skipSpace();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            traceValue v;
            if (!value(v, depth + 1)) return false;
            out.items.push_back(std::move(v));
            skipSpace();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == ']') return ++at_, true;
            if (s_[at_] != ',') return false;
            ++at_;
        }
    }

    // Reads exactly four hex digits of either case, shifting in four bits at a time: "00e9" goes
    // 0, 0, 0xE, 0xE9. On failure at_ may have moved, which is harmless as the caller gives up the
    // document.
    bool hex4(std::uint32_t& out) {
        if (s_.size() - at_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') out |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= std::uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Writes one to four bytes by size of the code point. 0xE9 takes the two-byte branch: 0xC0 | 3
    // gives 0xC3 and 0x80 | 0x29 gives 0xA9. The callers' surrogate checks keep cp within
    // 0x10FFFF.
    static void appendUTF8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // Entered with at_ on the opening quote; appends the decoded text to `out`, so `out` must
    // start empty. Bytes of 0x80 and above are copied unchecked as UTF-8, but such text cannot
    // equal an ASCII schema word and so is not stored.
    bool string(std::string& out) {
        ++at_;
        for (;;) {
            if (at_ >= s_.size()) return false;
            const char c = s_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out.push_back(e); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate has no meaning without a high one before it.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    std::string_view s_;
    std::size_t at_ = 0;
    bool duplicate_ = false;
};

// ---- the schema ----

enum class kind { t, ms, seq, frame, count, intExact, constText, boolean, enumeration, reasons, reasonCounts, wt };

using textSet = std::unordered_set<std::string_view>;

// The views point at string literals, which live as long as the program, so the sets built from
// this list can hold them without copies.
const std::vector<std::string_view> reasonCodes = {
    "NONE", "CONTEXT_EVENT", "CONTEXT_FOLLOW", "CONTEXT_STOP", "CONTEXT_MODE", "OBS_HASH", "OBS_BOUNDS", "OBS_GUARD",
    "OBS_FAULT", "FULL_CURRENT", "FULL_AFTER_HASH", "FULL_AFTER_BOUNDS", "FULL_FRAME", "FULL_EXPIRED", "FULL_STATUS",
    "FULL_CLOCK_BOXES", "FULL_CONTAINMENT", "FULL_NONCLOCK_OVERLAP", "FULL_LEASE", "FULL_GUARD", "FULL_FAULT",
    "FULL_HUNG", "FULL_ACCEPT", "FULL_TIMING_LEASE", "FULL_TIMING_SUSPENDED", "FULL_TIMING_OLD_AFTER",
    "FULL_TIMING_INACTIVE_AFTER", "FULL_TIMING_RECEIVED_SUSPENDED", "FULL_TIMING_AGE", "FULL_TIMING_WORKER_EXPIRED",
    "FULL_HOLD_BEGIN", "FULL_HOLD_REVALIDATE", "FULL_HOLD_COMMIT", "FULL_HOLD_CANCEL", "FULL_HOLD_EXPIRE",
    "ROI_CURRENT", "ROI_AGE", "ROI_OLD_LEASE", "ROI_STATUS", "ROI_CLOCK_TEXT", "ROI_WORKER_EXPIRED", "ROI_PROVENANCE",
    "ROI_BOXES", "ROI_MASK_CHANGED", "ROI_BOUNDS", "ROI_REQUEST_HASH", "ROI_AFTER_HASH", "ROI_GUARD", "ROI_FAULT",
    "ROI_HUNG", "ROI_ACCEPT", "CLOCK_LEASE_EXPIRE", "CLOCK_SUSPEND", "CLOCK_REACQUIRE", "CLOCK_OLD_PROOF",
    "CLOCK_CANDIDATE_EXPIRE", "CLINICAL_TTL", "CAPTURE_GAP", "UI_MISSING", "UI_LEASE", "UI_CURRENT", "UI_NO_CUE",
    "UI_CLINICAL_TTL", "UI_CAPTURE_GAP", "UI_GUARD", "UI_BOUNDS", "CAL_CONTEXT", "CAL_FIRST", "CAL_BOUNDS",
    "CAL_SECOND", "CAL_DIGEST", "CAL_UNION", "CAL_NONCLOCK_FIRST", "CAL_NONCLOCK_SECOND", "CAL_FIRST_HASH",
    "CAL_LATEST_HASH", "CAL_LATEST_BOUNDS", "CAL_ACCEPT",
};

// Copies the common reason codes into a new set and adds the extra words, so an outcome field
// accepts a reason or one of its own results.
textSet withReasons(std::initializer_list<std::string_view> extra) {
    textSet out(reasonCodes.begin(), reasonCodes.end());
    out.insert(extra.begin(), extra.end());
    return out;
}

// Built on the first call and shared afterwards; initialisation of a function's static is
// thread-safe. The names used as keys here are those the rule tables put in `argument`, and isEnum
// looks them up with at(), so a misspelt name there would throw rather than refuse the value.
const std::unordered_map<std::string_view, textSet>& enumerations() {
    static const std::unordered_map<std::string_view, textSet> all = {
        {"lane", {"full", "clock"}},
        {"worker_status", {"ready", "unsupported", "error", "other"}},
        {"worker_error",
         {"already_initialized", "already_stopped", "clock_not_verified", "desktop_config_required",
          "duplicate_request", "environment_mismatch", "evaluation_failed", "expired_clock_frame",
          "expired_desktop_config", "expired_frame", "frozen_source_unavailable", "hello_required",
          "image_dimensions_mismatch", "image_hash_mismatch", "invalid_action", "invalid_capture",
          "invalid_clock_boxes", "invalid_desktop_config", "invalid_geometry", "invalid_image", "invalid_json",
          "invalid_metadata", "invalid_ocr_result", "invalid_request", "line_too_large", "ocr_initialization_failed",
          "ocr_unavailable", "production_execution_not_authorized", "response_too_large", "stale_desktop_config",
          "stale_scope", "none", "other"}},
        {"provider", {"dml", "cpu", "none", "unknown"}},
        {"fallback",
         {"none", "clock_lane", "not_windows", "provider_query_failed", "provider_missing", "no_hardware_adapter",
          "init_failed", "provider_mismatch", "runtime_failed", "provider_changed", "unknown"}},
        {"adapter", {"integrated", "discrete", "unknown", "none"}},
        {"vendor", {"intel", "nvidia", "amd", "qualcomm", "other", "unknown", "none"}},
        {"route", {"uia_only", "ocr", "memo", "none"}},
        {"uia_outcome",
         {"DISABLED", "NOT_DUE", "SKIPPED", "TIMEOUT", "FAULT", "INVALID", "REJECTED", "CHANGED", "EMPTY", "OK"}},
        {"uia_elements", {"0", "1_15", "16_63", "64_255", "256P"}},
        {"reason", withReasons({})},
        {"read_out", withReasons({"NO_WORKER", "STARTUP_DROPPED", "PRE_OBSERVE_DROPPED", "NO_RESPONSE"})},
        {"pub_out", withReasons({"PUBLISHED", "NO_MATCH", "SUPERSEDED", "NOT_PUBLISHED"})},
    };
    return all;
}

struct keyRule {
    std::string_view key;
    kind k;
    std::string_view argument;  // the enumeration's name, or the exact integer's or text's value
    // Permits absence only; when the key is present its value is checked like the others.
    bool optional = false;
};
using recordRules = std::vector<keyRule>;

// The nested record under "wt". It has no "k" of its own, and encodeRecord is given an empty kind
// name for it, so a "k" inside is refused as an unknown key.
const recordRules& wtRules() {
    static const recordRules rules = {
        {"dec", kind::ms}, {"uia", kind::ms}, {"ocr", kind::ms}, {"mat", kind::ms}, {"tot", kind::ms},
        {"route", kind::enumeration, "route"}, {"prov", kind::enumeration, "provider"},
        {"fb", kind::enumeration, "fallback"},
    };
    return rules;
}

// Maps the text of a record's "k" to the keys it must carry. "k" itself is not listed because
// encodeRecord handles it. The order of rules here has no effect on the output, which is sorted.
// orderRulesHold depends on "f", "f0" and "fa" staying required integers.
const std::unordered_map<std::string_view, recordRules>& recordKinds() {
    static const std::unordered_map<std::string_view, recordRules> all = {
        {"run", {{"v", kind::intExact, "1"}, {"t", kind::t}, {"up", kind::t}, {"qd", kind::count}}},
        {"worker",
         {{"t", kind::t}, {"lane", kind::enumeration, "lane"}, {"w", kind::count}, {"hello_ms", kind::ms},
          {"st", kind::enumeration, "worker_status"}, {"err", kind::enumeration, "worker_error"},
          {"prov", kind::enumeration, "provider"}, {"fb", kind::enumeration, "fallback"},
          {"adapter", kind::enumeration, "adapter"}, {"vendor", kind::enumeration, "vendor"},
          {"init_ms", kind::ms}, {"ocr_init_ms", kind::ms}}},
        {"read",
         {{"t", kind::t}, {"f", kind::frame}, {"f0", kind::frame}, {"m", kind::boolean}, {"c", kind::ms},
          {"wk", kind::ms}, {"init", kind::ms}, {"memo", kind::ms}, {"uia", kind::ms}, {"up", kind::ms},
          {"uo", kind::enumeration, "uia_outcome"}, {"un", kind::enumeration, "uia_elements"}, {"x", kind::ms},
          {"cal", kind::ms}, {"aft", kind::ms}, {"done", kind::ms}, {"age", kind::ms},
          {"route", kind::enumeration, "route"}, {"rs", kind::reasons}, {"rsx", kind::count},
          {"out", kind::enumeration, "read_out"}, {"wt", kind::wt, {}, true}}},
        {"roi",
         {{"t", kind::t}, {"f", kind::frame}, {"fa", kind::frame}, {"c", kind::ms}, {"rst", kind::ms},
          {"x", kind::ms}, {"aft", kind::ms}, {"done", kind::ms}, {"age", kind::ms}, {"rs", kind::reasons},
          {"rsx", kind::count}, {"out", kind::enumeration, "read_out"}, {"wt", kind::wt, {}, true}}},
        {"pub",
         {{"t", kind::t}, {"f", kind::frame}, {"q", kind::ms}, {"age", kind::ms}, {"gap", kind::ms},
          {"rs", kind::reasons}, {"rsx", kind::count}, {"out", kind::enumeration, "pub_out"}}},
        {"ev", {{"t", kind::t}, {"r", kind::enumeration, "reason"}}},
        {"agg",
         {{"t", kind::t}, {"win", kind::ms}, {"w", kind::count}, {"cn", kind::count}, {"ci", kind::ms},
          {"cm", kind::ms}, {"gm", kind::ms}, {"r", kind::reasonCounts}, {"sk", kind::count}, {"qd", kind::count}}},
    };
    return all;
}

// The integer a canonical decimal text stands for: optional minus, no leading zero, no
// plus, fraction or exponent, and not "-0".
std::optional<std::int64_t> canonicalInteger(const traceValue& v) {
    if (v.kind != traceValue::type::number) return std::nullopt;
    const std::string& s = v.text;
    // Counts what follows an optional minus, so a lone "-" has no digits and is refused below.
    const std::size_t digits = s.size() - (s.starts_with('-') ? 1 : 0);
    if (digits == 0) return std::nullopt;
    const std::string_view d = std::string_view(s).substr(s.size() - digits);
    if (!std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (d.size() > 1 && d[0] == '0') return std::nullopt;
    if (s == "-0") return std::nullopt;
    std::int64_t out = 0;
    // The text is known to be digits with an optional minus, so what can still fail here is the
    // range: a value beyond 64 bits gives an error instead of wrapping.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

// Both limits are inclusive.
std::optional<std::int64_t> integerIn(const traceValue& v, std::int64_t least, std::int64_t most) {
    auto n = canonicalInteger(v);
    if (!n || *n < least || *n > most) return std::nullopt;
    return n;
}

// Only texts from the schema's tables get here, but they are escaped all the same.
void appendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// The kind test keeps a bare word or a boolean with the same text from passing as the string.
bool isEnum(const traceValue& v, std::string_view enumeration) {
    return v.kind == traceValue::type::string && enumerations().at(enumeration).contains(v.text);
}

// Declared ahead because the two functions call each other: a record encodes its values, and a
// "wt" value is itself a record.
bool encodeRecord(const traceValue& v, const recordRules& rules, std::string_view kindName, std::string& out);

// Checks one value against its kind and appends its canonical text.
bool encodeValue(const traceValue& v, const keyRule& rule, std::string& out) {
    switch (rule.k) {
    case kind::t: return integerIn(v, 0, 604800000) && (out += v.text, true);
    case kind::ms: return integerIn(v, -1, 600000) && (out += v.text, true);
    case kind::seq: return integerIn(v, 0, 9007199254740991) && (out += v.text, true);
    case kind::frame: return integerIn(v, 0, 2147483647) && (out += v.text, true);
    case kind::count: return integerIn(v, 0, 1000000000) && (out += v.text, true);
    case kind::intExact: return v.text == rule.argument && canonicalInteger(v) && (out += v.text, true);
    case kind::constText:
        if (v.kind != traceValue::type::string || v.text != rule.argument) return false;
        appendQuoted(out, v.text);
        return true;
    case kind::boolean:
        if (v.kind != traceValue::type::boolean) return false;
        out += v.text;
        return true;
    case kind::enumeration:
        if (!isEnum(v, rule.argument)) return false;
        appendQuoted(out, v.text);
        return true;
    case kind::reasons: {
        if (v.kind != traceValue::type::array || v.items.size() > 12) return false;
        out.push_back('[');
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (!isEnum(v.items[i], "reason")) return false;
            if (i) out.push_back(',');
            appendQuoted(out, v.items[i].text);
        }
        out.push_back(']');
        return true;
    }
    case kind::reasonCounts: {
        if (v.kind != traceValue::type::object) return false;
        std::vector<std::size_t> order(v.keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v.keys[a] < v.keys[b]; });
        out.push_back('{');
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string& key = v.keys[order[i]];
            const traceValue& count = v.items[order[i]];
            if (!enumerations().at("reason").contains(key)) return false;
            if (!integerIn(count, 0, 1000000000)) return false;
            if (i) out.push_back(',');
            appendQuoted(out, key);
            out.push_back(':');
            out += count.text;
        }
        out.push_back('}');
        return true;
    }
    case kind::wt: return encodeRecord(v, wtRules(), {}, out);
    }
    return false;
}

// An object with exactly the rules' keys (optional ones may be left out; `kindName`, when
// given, is the value of its "k"), re-encoded with its keys in ascending byte order.
bool encodeRecord(const traceValue& v, const recordRules& rules, std::string_view kindName, std::string& out) {
    if (v.kind != traceValue::type::object) return false;
    std::vector<std::pair<std::string_view, std::string>> encoded;
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
        const std::string& key = v.keys[i];
        const traceValue& value = v.items[i];
        std::string text;
        if (key == "k" && !kindName.empty()) {
            appendQuoted(text, kindName);
        } else {
            auto rule = std::find_if(rules.begin(), rules.end(), [&](const keyRule& r) { return r.key == key; });
            if (rule == rules.end() || !encodeValue(value, *rule, text)) return false;
        }
        encoded.emplace_back(key, std::move(text));
    }
    for (const auto& rule : rules)
        if (!rule.optional && !v.member(rule.key)) return false;
    std::sort(encoded.begin(), encoded.end());
    out.push_back('{');
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i) out.push_back(',');
        appendQuoted(out, encoded[i].first);
        out.push_back(':');
        out += encoded[i].second;
    }
    out.push_back('}');
    return true;
}

// Call only after encodeRecord has accepted the record: the lambda dereferences both the member
// and its integer without a test. Equal frames are allowed, so a "read" with f0 5 and f 5 passes
// and one with f0 6 and f 5 fails.
bool orderRulesHold(std::string_view kindName, const traceValue& record) {
    auto number = [&](std::string_view key) { return *canonicalInteger(*record.member(key)); };
    if (kindName == "read") return number("f0") <= number("f");
    if (kindName == "roi") return number("f") <= number("fa");
    return true;
}

// Picks the rules by "k", encodes, then checks relations between fields. The text is returned only
// if every step passes, and one nullopt makes decodeReaderTraceLine refuse the batch.
std::optional<std::string> canonicalRecord(const traceValue& record) {
    if (record.kind != traceValue::type::object) return std::nullopt;
    const traceValue* k = record.member("k");
    if (!k || k->kind != traceValue::type::string) return std::nullopt;
    auto rules = recordKinds().find(k->text);
    if (rules == recordKinds().end()) return std::nullopt;
    std::string out;
    if (!encodeRecord(record, rules->second, rules->first, out)) return std::nullopt;
    if (!orderRulesHold(rules->first, record)) return std::nullopt;
    return out;
}

std::int64_t unixMillis(readerTraceClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool versionText(std::string_view v) {
    return !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// Uppercase digits are refused, so one digest has one spelling.
bool lowerHexDigest(std::string_view v) {
    return v.size() == 64 &&
           std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const char* const traceUnavailable = "trace_unavailable";
const char* const traceSaveBusy = "trace_save_busy";
const char* const traceSaveFailed = "trace_save_failed";

// A trace line's envelope: five keys exactly, each of its kind, no duplicate key, nothing
// after the object. Its records are checked apart, so that a batch of another epoch can
// be ignored before any of them is looked at.
struct traceEnvelope {
    readerTraceVerdict verdict = readerTraceVerdict::notTrace;  // batch: the envelope holds
    traceValue doc;
    std::int64_t epoch = 0;
    std::int64_t seq = 0;
};

traceEnvelope decodeTraceEnvelope(std::string_view line) {
    traceEnvelope out;
    traceReader reader(line);
    bool trailing = false;
    auto doc = reader.document(trailing);
    if (!doc || doc->kind != traceValue::type::object) return out;
    const traceValue* type = doc->member("type");
    if (!type || type->kind != traceValue::type::string || type->text != "trace") return out;

    out.verdict = readerTraceVerdict::invalid;
    if (line.size() > readerTraceLineLimit || trailing || reader.duplicateKey() || doc->keys.size() != 5)
        return out;
    const traceValue* version = doc->member("schemaVersion");
    const traceValue* epoch = doc->member("epoch");
    const traceValue* seq = doc->member("seq");
    const traceValue* records = doc->member("records");
    if (!version || !epoch || !seq || !records) return out;
    if (version->text != "1" || !canonicalInteger(*version)) return out;
    auto epochValue = integerIn(*epoch, 0, 9007199254740991);
    auto seqValue = integerIn(*seq, 0, 9007199254740991);
    if (!epochValue || !seqValue || records->kind != traceValue::type::array) return out;
    out.verdict = readerTraceVerdict::batch;
    out.epoch = *epochValue;
    out.seq = *seqValue;
    out.doc = std::move(*doc);
    return out;
}

// The records of a valid envelope, each re-encoded canonically; any bad one makes the
// whole batch invalid.
readerTraceDecoded decodeTraceRecords(const traceEnvelope& envelope) {
    readerTraceDecoded out;
    out.verdict = readerTraceVerdict::invalid;
    const traceValue& records = *envelope.doc.member("records");
    if (records.items.size() > readerTraceBatchRecords) return out;
    out.batch.epoch = envelope.epoch;
    out.batch.seq = envelope.seq;
    for (const auto& record : records.items) {
        auto canonical = canonicalRecord(record);
        if (!canonical) return out;
        out.batch.records.push_back(std::move(*canonical));
    }
    out.verdict = readerTraceVerdict::batch;
    return out;
}

}  // namespace

readerTraceDecoded decodeReaderTraceLine(std::string_view line) {
    traceEnvelope envelope = decodeTraceEnvelope(line);
    if (envelope.verdict != readerTraceVerdict::batch) return {envelope.verdict, {}};
    return decodeTraceRecords(envelope);
}

// The record is inserted unquoted because it is already canonical JSON: rx 5, epoch 2, seq 7 and a
// record R give {"rx":5,"e":2,"b":7,"r":R}.
std::string readerTraceStoredLine(std::int64_t rx, std::int64_t epoch, std::int64_t seq, std::string_view record) {
    std::string out = "{\"rx\":" + std::to_string(rx) + ",\"e\":" + std::to_string(epoch) +
                      ",\"b\":" + std::to_string(seq) + ",\"r\":";
    out += record;
    out.push_back('}');
    return out;
}

// A version or digest of the wrong form is replaced by an empty string, which the saved header
// then shows.
readerTraceRing::readerTraceRing(std::string environment, std::string_view version, std::string_view manifestDigest)
    : environment_(std::move(environment)),
      appVersion_(versionText(version) ? std::string(version) : std::string()),
      manifest_(lowerHexDigest(manifestDigest) ? std::string(manifestDigest) : std::string()) {}

// Raising the token shuts out lines still arriving from the previous process. Epoch 0 is below
// what admit accepts, so the new process's first batch cannot count as a repeat. Rows and counters
// carry over.
std::uint64_t readerTraceRing::beginProcess() {
    std::lock_guard lock(mu_);
    lastEpoch_ = 0;
    lastSeq_ = -1;
    return ++token_;
}

bool readerTraceRing::admit(std::uint64_t token, std::string_view environment, std::int64_t fencedEpoch,
                            bool fencedReady, std::string_view line, readerTraceClock::time_point now) {
    if (environment != "staging" || !fencedReady) return false;
    traceEnvelope envelope = decodeTraceEnvelope(line);
    if (envelope.verdict == readerTraceVerdict::notTrace) return false;
    // A batch of another epoch is ignored without counting, whatever its records hold.
    if (envelope.verdict == readerTraceVerdict::batch && (envelope.epoch < 1 || envelope.epoch != fencedEpoch))
        return false;
    const readerTraceDecoded decoded = envelope.verdict == readerTraceVerdict::batch
                                           ? decodeTraceRecords(envelope)
                                           : readerTraceDecoded{envelope.verdict, {}};

    std::lock_guard lock(mu_);
    if (token != token_) return false;
    const readerTraceBatch& b = decoded.batch;
    if (decoded.verdict != readerTraceVerdict::batch || (b.epoch == lastEpoch_ && b.seq <= lastSeq_)) {
        ++invalid_;
        return false;
    }
    lastEpoch_ = b.epoch;
    lastSeq_ = b.seq;
    const std::int64_t rx = unixMillis(now);
    for (const auto& record : b.records) {
        auto stored = std::make_shared<const std::string>(readerTraceStoredLine(rx, b.epoch, b.seq, record));
        size_ += std::int64_t(stored->size()) + 1;
        rows_.push_back({rx, now, std::move(stored)});
    }
    evict(now);
    return true;
}

// The caller holds mu_. Rows leave from the oldest end until the row, byte and age limits hold
// together; a row exactly as old as the window stays. dropped_ counts departures for any of the
// three reasons.
void readerTraceRing::evict(readerTraceClock::time_point now) {
    while (!rows_.empty() && (rows_.size() > readerTraceMostRows || size_ > readerTraceMostBytes ||
                              now - rows_.front().at > readerTraceWindow)) {
        size_ -= std::int64_t(rows_.front().line->size()) + 1;
        rows_.pop_front();
        ++dropped_;
    }
}

readerTraceCounts readerTraceRing::counts() const {
    std::lock_guard lock(mu_);
    return {rows_.size(), size_, dropped_, invalid_};
}

// Copies the row entries, while the text behind `line` is shared and const. Rows past the window
// may still appear, since nothing is evicted here.
std::vector<readerTraceRow> readerTraceRing::rows() const {
    std::lock_guard lock(mu_);
    return {rows_.begin(), rows_.end()};
}

std::string readerTraceRing::header(std::int64_t savedAtMs, std::int64_t records) const {
    std::lock_guard lock(mu_);
    return headerLocked(savedAtMs, records);
}

// The caller holds mu_. save needs this form because header() would take the lock a second time.
std::string readerTraceRing::headerLocked(std::int64_t savedAtMs, std::int64_t records) const {
    // ordered_json writes keys in the order set below; the plain json type would sort them.
    nlohmann::ordered_json h;
    h["schemaVersion"] = 1;
    h["kind"] = "reader-trace";
    h["environment"] = environment_;
    h["appVersion"] = appVersion_;
    h["readerManifest"] = manifest_;
    h["savedAt"] = savedAtMs;
    h["records"] = records;
    h["dropped"] = dropped_;
    h["invalidBatches"] = invalid_;
    return h.dump();
}

// Takes a snapshot under the lock and does the file work without it, so admit can continue during
// a slow write. Rows admitted meanwhile are not in this file. Saving does not empty the ring, so a
// later save can contain the same rows again.
result<readerTraceSaved> readerTraceRing::save(readerTraceFolder& folder, readerTraceClock::time_point now) {
    if (environment_ != "staging") return fail(traceUnavailable);
    std::vector<readerTraceRow> rows;
    std::string head;
    {
        std::lock_guard lock(mu_);
        if (saving_) return fail(traceSaveBusy);
        saving_ = true;
        // Evicting first makes the header's dropped count and record count agree with the rows
        // copied in the same locked section.
        evict(now);
        rows.assign(rows_.begin(), rows_.end());
        head = headerLocked(unixMillis(now), std::int64_t(rows.size()));
    }
    // Clears the flag on each return below, success or failure. It is created after the locked
    // block has ended, because its destructor takes mu_ itself.
    struct savingFlag {
        readerTraceRing& ring;
        ~savingFlag() {
            std::lock_guard lock(ring.mu_);
            ring.saving_ = false;
        }
    } clearSaving{*this};

    if (!folder.prepare()) return fail(traceSaveFailed);
    std::unique_ptr<readerTraceFolder::file> file;
    std::string name;
    // Saves within the same second collide on the name, so up to nine names are tried: the plain
    // one, then -2 to -9. A created file ends the loop; if all nine exist, the save fails.
    for (int index = 1; index <= 9 && !file; ++index) {
        name = readerTraceFileName(now, index);
        switch (folder.createNew(name, file)) {
        case readerTraceFolder::createOutcome::created: break;
        case readerTraceFolder::createOutcome::exists: file.reset(); break;
        case readerTraceFolder::createOutcome::failed: return fail(traceSaveFailed);
        }
    }
    if (!file) return fail(traceSaveFailed);

    constexpr std::size_t bufferSize = 64 * 1024;
    std::string buffer;
    buffer.reserve(bufferSize);
    bool written = true;
    // After a failed write the remaining lines are skipped, and `written` carries the failure to
    // the check at the end.
    auto put = [&](std::string_view line) {
        if (!written) return;
        // Writes out the buffer when the next line and its newline would exceed 64 KiB. A line
        // longer than that still goes in whole: the string grows and is written on the next flush.
        if (buffer.size() + line.size() + 1 > bufferSize && !buffer.empty()) {
            written = bool(file->write(buffer));
            buffer.clear();
        }
        buffer += line;
        buffer.push_back('\n');
    };
    put(head);
    for (const auto& row : rows) put(*row.line);
    if (written && !buffer.empty()) written = bool(file->write(buffer));
    // Closed even after a failed write, and before the removal below. A failed close counts as a
    // failed save, so an incomplete file is not reported as saved.
    const bool closed = bool(file->close());
    if (!written || !closed) {
        folder.remove(name);
        return fail(traceSaveFailed);
    }
    pruneReaderTraceFiles(folder, name);
    return readerTraceSaved{name, std::int64_t(rows.size())};
}

std::unique_ptr<readerTraceRing> newReaderTraceRing(std::string environment, std::string_view version,
                                                    std::string_view manifestDigest) {
    return std::make_unique<readerTraceRing>(std::move(environment), version, manifestDigest);
}

// A null ring is accepted and takes nothing.
bool admitReaderTraceFromScanner(readerTraceRing* ring, std::uint64_t token, std::string_view environment,
                                 std::int64_t fencedEpoch, bool fencedReady, std::string_view line,
                                 readerTraceClock::time_point now) {
    return ring && ring->admit(token, environment, fencedEpoch, fencedReady, line, now);
}

result<readerTraceSaved> saveReaderTrace(readerTraceRing* ring, readerTraceFolder& folder,
                                         readerTraceClock::time_point now) {
    if (!ring) return fail(traceUnavailable);
    return ring->save(folder, now);
}

// Narrows an error to one of three codes: a text other than the first two becomes
// trace_save_failed, so other wording does not get through.
std::string readerTraceErrorCode(const error& e) {
    if (e.text == traceUnavailable || e.text == traceSaveBusy) return e.text;
    return traceSaveFailed;
}

// The time is UTC. Fixed-width fields with the largest unit first make the names sort by time as
// plain text, which pruneReaderTraceFiles uses.
std::string readerTraceFileName(readerTraceClock::time_point at, int index) {
    using namespace std::chrono;
    const auto second = floor<seconds>(at);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    char text[64];
    std::snprintf(text, sizeof text, "reader-trace-%04d%02u%02u-%02d%02d%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    std::string name = text;
    // Index 1 adds nothing and index 3 adds "-3".
    if (index > 1) name += "-" + std::to_string(index);
    return name + ".jsonl";
}

namespace {

struct traceFileName {
    std::string stamp;  // "YYYYMMDD-HHMMSS"
    // A name without a suffix counts as 1, so it ranks below "-2" of the same second.
    int index = 1;
};

// "reader-trace-" 8 digits "-" 6 digits, an optional "-2".."-9", ".jsonl".
std::optional<traceFileName> parseTraceFileName(std::string_view name) {
    constexpr std::string_view prefix = "reader-trace-", suffix = ".jsonl";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    // The subtraction cannot wrap: the suffix starts with a dot and the prefix has none, so a name
    // matching both cannot have them overlap.
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    traceFileName out;
    // 8 digits, a dash and 6 digits make 15 characters; a one-digit suffix with its dash makes 17.
    // "-1" is refused, as readerTraceFileName does not produce it.
    if (middle.size() == 17) {
        if (middle[15] != '-' || middle[16] < '2' || middle[16] > '9') return std::nullopt;
        out.index = middle[16] - '0';
        middle = middle.substr(0, 15);
    }
    if (middle.size() != 15) return std::nullopt;
    // Checks for digits and the dash at position 8, not for a real date or time.
    for (std::size_t i = 0; i < middle.size(); ++i) {
        const bool digit = middle[i] >= '0' && middle[i] <= '9';
        if (i == 8 ? middle[i] != '-' : !digit) return std::nullopt;
    }
    out.stamp = std::string(middle);
    return out;
}

}  // namespace

// Keeps the newest readerTraceFilesKept trace files. Names that do not parse are left alone, and
// if the folder cannot be listed nothing is removed. The result of a removal is not reported, so
// pruning does not turn a finished save into a failure.
void pruneReaderTraceFiles(readerTraceFolder& folder, const std::string& justWritten) {
    auto names = folder.regularFiles();
    if (!names) return;
    std::vector<std::pair<traceFileName, std::string>> traces;
    for (auto& name : *names)
        if (auto parsed = parseTraceFileName(name)) traces.emplace_back(std::move(*parsed), std::move(name));
    // Newest first: stamps have equal length, so text order is time order, and within one second
    // the higher index is newer.
    std::sort(traces.begin(), traces.end(), [](const auto& a, const auto& b) {
        if (a.first.stamp != b.first.stamp) return a.first.stamp > b.first.stamp;
        return a.first.index > b.first.index;
    });
    // If the clock was set back, the file just written may sort among the old ones. It is spared
    // by name, so one file more than the limit can remain.
    for (std::size_t i = readerTraceFilesKept; i < traces.size(); ++i)
        if (traces[i].second != justWritten) folder.remove(traces[i].second);
}
