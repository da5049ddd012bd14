/*
 * Decodes a set of matching rules from JSON and decides whether it may be used. Decoding checks
 * only member names and types; validateReaderMatchingSnapshot then applies the ranges and walks
 * each definition down to its clauses, gathering the definition ids on the way. The readerWeb
 * functions hold the shared rules for objects, texts, integers and string lists.
 * validateReaderMatchingSource is a separate check that ties the rules' origin and environment to
 * the service and the build. No state is kept between calls, and a refusal comes back as nullopt,
 * false or an error text.
 */
#include "reader_web.h"

#include <cctype>

#include "reader_json.h"
#include "reader_scan.h"
#include "reader_tables.h"
#include "unicode_classes.h"

using nlohmann::json;

namespace {

constexpr std::size_t maxDefinitions = 128;
constexpr std::size_t maxClauses = 32;
constexpr std::size_t maxTerms = 32;
// Counted in code points, while the id and origin limits below count bytes.
constexpr std::size_t maxTextCharacters = 160;
constexpr std::size_t maxDefinitionID = 64;
constexpr std::size_t maxOrigin = 2048;
constexpr std::int64_t maxRevision = 2147483647;

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// "^[a-z0-9]+(?:-[a-z0-9]+)*$"
bool isDefinitionID(std::string_view id) {
    // Refusing a hyphen at either end also keeps id[i + 1] below in range, since a hyphen is then
    // never the last character. "a-b" passes and "a--b" fails at the first hyphen.
    if (id.empty() || id.front() == '-' || id.back() == '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] == '-') {
            if (id[i + 1] == '-') return false;
        } else if (!isLowerAlnum(id[i])) {
            return false;
        }
    }
    return true;
}

// "^[A-Za-z][0-9][A-Za-z0-9](?:\.[A-Za-z0-9]{1,4})?$"
bool isICDCode(std::string_view code) {
    if (code.size() < 3 || !isAlpha(code[0]) || !isDigit(code[1]) || !isAlnum(code[2])) return false;
    if (code.size() == 3) return true;
    std::string_view tail = code.substr(3);
    // The tail includes the dot, so two to five characters mean one to four after it: "A12.3" has
    // a tail of two and passes, while "A12." has a tail of one and fails.
    if (tail[0] != '.' || tail.size() < 2 || tail.size() > 5) return false;
    for (char c : tail.substr(1))
        if (!isAlnum(c)) return false;
    return true;
}

// Code points of text that the JSON parser has already found to be valid UTF-8.
template <class F>
void forEachCodePoint(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte alone decides the length, which holds only for valid UTF-8. For C3 A9 the
        // length is 2, the lead leaves 3, and (3 << 6) | 0x29 gives U+00E9.
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < length && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(c);
        i += length;
    }
}

// White space as Unicode's White_Space property has it.
bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text and text made only of white space are refused, because neither sets visible.
bool isDisplayText(std::string_view s) {
    std::size_t characters = 0;
    bool visible = false;
    forEachCodePoint(s, [&](char32_t c) {
        ++characters;
        if (!isUnicodeSpace(c)) visible = true;
    });
    return characters <= maxTextCharacters && visible;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (a == value) return true;
    return false;
}

bool isStringIn(const json* value, std::initializer_list<std::string_view> allowed) {
    return value->is_string() && oneOf(value->get_ref<const std::string&>(), allowed);
}

bool validTerms(const json& value) { return readerWebStrings(value, maxTerms, readerWebTerm); }

bool validDefinition(const json& value, std::set<std::string>& ids) {
    auto d = readerWebObject(value, {"id", "conditionBucket", "productFamilyKeys", "priority", "clauses"},
                             {"allowedSources", "genericRisk", "familyHistory"});
    if (!d) return false;
    const json& id = *d->at("id");
    if (!id.is_string()) return false;
    const auto& idText = id.get_ref<const std::string&>();
    // The set is shared by all definitions of one snapshot, so a failed insert means an earlier
    // definition already has this id. The id goes in before the remaining checks, so the set
    // counts only if the whole snapshot passes.
    if (idText.size() > maxDefinitionID || !isDefinitionID(idText) || !ids.insert(idText).second) return false;
    if (!readerWebText(*d->at("conditionBucket"))) return false;
    auto isFamily = [](const std::string& key) { return readerTableHas(readerProductFamilies, key); };
    // Entries must be distinct and known, so no acceptable list can be longer than the table
    // itself.
    if (!readerWebStrings(*d->at("productFamilyKeys"), readerProductFamilies.size(), isFamily)) return false;
    if (!readerWebInteger(*d->at("priority"), 1, 3)) return false;
    const json& clauses = *d->at("clauses");
    if (!clauses.is_array() || clauses.empty() || clauses.size() > maxClauses) return false;
    for (const json& clause : clauses)
        if (!readerWebClause(clause)) return false;
    // An absent optional member passes, but one present as null is refused, here and in the two
    // checks below.
    if (auto f = d->find("familyHistory"); f != d->end() && !f->second->is_boolean()) return false;
    if (auto s = d->find("allowedSources"); s != d->end()) {
        auto isSource = [](const std::string& kind) { return readerTableHas(readerMatchingSources, kind); };
        if (!readerWebStrings(*s->second, readerMatchingSources.size(), isSource)) return false;
    }
    if (auto g = d->find("genericRisk"); g != d->end() && !isStringIn(g->second, {"specific", "broad"})) return false;
    return true;
}

// A member decoded into a string field: a string, or null for the zero value.
bool decodeString(const json& value, std::string& out) {
    // The target is left untouched, so the field keeps its default.
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

}  // namespace

// Returns pointers into value, which must outlive the result. A key outside both lists refuses the
// object, and success guarantees every required key, so callers can use at() on those without
// checking.
std::optional<readerWebMembers> readerWebObject(const json& value, std::initializer_list<std::string_view> required,
                                                std::initializer_list<std::string_view> optional) {
    if (!value.is_object()) return std::nullopt;
    readerWebMembers members;
    for (const auto& [key, member] : value.items()) {
        if (!oneOf(key, required) && !oneOf(key, optional)) return std::nullopt;
        members.emplace(key, &member);
    }
    for (auto key : required)
        if (!members.contains(key)) return std::nullopt;
    return members;
}

std::optional<std::string> readerWebText(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!isDisplayText(text)) return std::nullopt;
    return text;
}

bool readerWebInteger(const json& value, std::int64_t minimum, std::int64_t maximum) {
    auto n = readerJSONInt64(value);
    return n && *n >= minimum && *n <= maximum;
}

// An empty list is refused, as is a repeated entry. The set holds views of strings owned by value,
// so nothing is copied while looking for duplicates.
bool readerWebStrings(const json& value, std::size_t maximum, const std::function<bool(const std::string&)>& entryOK) {
    if (!value.is_array() || value.empty() || value.size() > maximum) return false;
    std::set<std::string_view> seen;
    for (const json& entry : value) {
        if (!entry.is_string()) return false;
        const auto& text = entry.get_ref<const std::string&>();
        if (!seen.insert(text).second || !entryOK(text)) return false;
    }
    return true;
}

// Stricter than display text: "--" is visible and passes readerWebText, but has no letter or digit
// and fails here.
bool readerWebTerm(const std::string& term) {
    if (!readerWebText(json(term))) return false;
    bool found = false;
    forEachCodePoint(term, [&](char32_t c) { found = found || isUnicodeLetter(c) || isUnicodeDecimalDigit(c); });
    return found;
}

bool readerWebClause(const json& value) {
    if (!value.is_object()) return false;
    // The mode is read before the keys are checked, because it decides which other keys are
    // allowed.
    auto mode = value.find("mode");
    if (mode == value.end() || !mode->is_string()) return false;
    const auto& m = mode->get_ref<const std::string&>();
    if (m == "all_terms" || m == "any_terms") {
        bool any = m == "any_terms";
        // minimum is required for any_terms and, being an unknown key there, refused for
        // all_terms.
        auto c = any ? readerWebObject(value, {"mode", "terms", "withinTokens", "minimum"}, {})
                     : readerWebObject(value, {"mode", "terms", "withinTokens"}, {});
        if (!c || !validTerms(*c->at("terms")) || !readerWebInteger(*c->at("withinTokens"), 1, 64)) return false;
        // The upper bound is the number of terms, already known to be distinct: three terms allow
        // a minimum of 1 to 3, and 4 could never be met.
        return !any || readerWebInteger(*c->at("minimum"), 1, std::int64_t(c->at("terms")->size()));
    }
    if (m == "icd_exact" || m == "icd_prefix") {
        auto c = readerWebObject(value, {"mode", "code"}, {});
        if (!c) return false;
        const json& code = *c->at("code");
        return code.is_string() && isICDCode(code.get_ref<const std::string&>());
    }
    if (m == "phrase") {
        auto c = readerWebObject(value, {"mode", "variants"}, {"typoTolerance", "uppercaseDiagnosisLabel"});
        if (!c || !validTerms(*c->at("variants"))) return false;
        if (auto t = c->find("typoTolerance"); t != c->end() && !t->second->is_boolean()) return false;
        // Only true is accepted; leaving the key out is the one way to say no, since an explicit
        // false is refused.
        if (auto u = c->find("uppercaseDiagnosisLabel"); u != c->end() && *u->second != json(true)) return false;
        return true;
    }
    return false;
}

// A missing or null member leaves its field at the default, and an unknown key refuses the whole
// object. Ranges are not looked at here, so the result still has to go through
// validateReaderMatchingSnapshot.
std::optional<readerMatchingSnapshot> decodeReaderMatchingSnapshot(const json& value) {
    if (!value.is_object()) return std::nullopt;
    readerMatchingSnapshot s;
    for (const auto& [key, member] : value.items()) {
        if (key == "source") {
            if (!decodeString(member, s.Source)) return std::nullopt;
        } else if (key == "environment") {
            if (!decodeString(member, s.Environment)) return std::nullopt;
        } else if (key == "revision") {
            if (member.is_null()) continue;
            auto n = readerJSONInt64(member);
            if (!n) return std::nullopt;
            s.Revision = *n;
        } else if (key == "definitions") {
            if (member.is_null()) continue;
            if (!member.is_array()) return std::nullopt;
            // An empty array still sets the field, which keeps it apart from a missing one:
            // validation accepts no definitions but refuses an absent list.
            s.Definitions.emplace(member.begin(), member.end());
        } else {
            return std::nullopt;
        }
    }
    return s;
}

readerSnapshotResult validateReaderMatchingSnapshot(const readerMatchingSnapshot* s) {
    // Returned on every failure with an empty id set, even when some definitions had already
    // passed, because ids are gathered only in accepted.
    readerSnapshotResult refused{{}, std::string(readerInvalidMatchingRules)};
    if (!s || s->Revision < 1 || s->Revision > maxRevision) return refused;
    if (s->Environment != "staging" && s->Environment != "production") return refused;
    if (!s->Definitions || s->Definitions->size() > maxDefinitions) return refused;
    if (!readerMatchingOrigin(s->Source)) return refused;
    readerSnapshotResult accepted;
    for (const json& definition : *s->Definitions)
        if (!validDefinition(definition, accepted.ids)) return refused;
    return accepted;
}

std::optional<std::string> readerMatchingOrigin(std::string_view text) {
    // Refusing these characters up front rules out user info, a query and a fragment, so the
    // parsing below deals only with host, port and a slash.
    if (text.size() > maxOrigin || text.find_first_of("\r\n\t ?#@") != std::string_view::npos) return std::nullopt;
    constexpr std::string_view scheme = "https://";
    if (text.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if ((text[i] | (isAlpha(text[i]) ? 0x20 : 0)) != scheme[i]) return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    // With no slash, find returns npos, so the authority is all of the rest and the path is empty.
    std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view path = rest.substr(authority.size());
    if (!path.empty() && path != "/") return std::nullopt;
    std::string_view host = authority;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        // The second test refuses empty brackets, "[]".
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        for (char c : host.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
        host = host.substr(close + 1);
        if (!host.empty() && host[0] != ':') return std::nullopt;
    } else {
        auto colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        if (name.empty()) return std::nullopt;
        for (char c : name)
            if (!isAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
        // Both branches leave in host only what follows the name or the closing bracket: nothing,
        // or a colon and the port.
        host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (!host.empty()) {  // ":port"
        std::string_view port = host.substr(1);
        // Five digits at most keeps stoi within int: 99999 converts and is then refused by the
        // range check, while a longer number could throw.
        if (port.empty() || port.size() > 5) return std::nullopt;
        for (char c : port)
            if (!isDigit(c)) return std::nullopt;
        if (std::stoi(std::string(port)) > 65535) return std::nullopt;
    }
    std::string origin(text);
    while (origin.ends_with('/')) origin.pop_back();
    return origin;
}

std::string validateReaderMatchingSource(std::string_view serviceURL, std::string_view buildEnvironment,
                                         const readerConfig& config) {
    // An empty string means accepted. Schema version 1 passes without its rules being looked at;
    // for other versions, missing rules are a refusal.
    if (config.SchemaVersion == 1) return {};
    std::string refused(readerInvalidMatchingSource);
    if (!config.MatchingRules) return refused;
    auto source = readerMatchingOrigin(config.MatchingRules->Source);
    auto service = readerMatchingOrigin(serviceURL);
    // Both sides go through the same normalisation before they are compared, and a service URL
    // that isn't a plain https origin is refused as well.
    if (!source || !service || *source != *service) return refused;
    if (buildEnvironment != "staging" && buildEnvironment != "production") return refused;
    if (config.MatchingRules->Environment != buildEnvironment) return refused;
    return {};
}
