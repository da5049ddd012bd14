#include "definitions.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "format.h"

#include "text.h"

namespace {

using json = nlohmann::json;
using failure = std::unexpected<std::string>;

constexpr std::array<std::pair<clauseMode, std::string_view>, 5> modeNames{{
    {clauseMode::icdExact, "icd_exact"},
    {clauseMode::icdPrefix, "icd_prefix"},
    {clauseMode::phrase, "phrase"},
    {clauseMode::allTerms, "all_terms"},
    {clauseMode::anyTerms, "any_terms"},
}};

bool isDefinitionID(const std::string& id) {
    if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!word && !(c == '-' && id[i - 1] != '-')) return false;
    }
    return true;
}

// An integer member within bounds; no fraction, no exponent form that lost one.
std::optional<int> integerMember(const json& object, const char* key, int minimum, int maximum) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<std::int64_t>();
    if (value < minimum || value > maximum) return std::nullopt;
    return static_cast<int>(value);
}

std::expected<bool, std::string> booleanMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return failure(fmt("%v must be true or false", key));
    return it->get<bool>();
}

std::expected<std::vector<std::string>, std::string> termsMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->empty() || it->size() > maxTerms)
        return failure(fmt("%v must be a list of 1 to %v texts", key, maxTerms));
    std::vector<std::string> terms;
    for (const auto& entry : *it) {
        if (!entry.is_string()) return failure(fmt("%v must hold texts only", key));
        const auto& term = entry.get_ref<const std::string&>();
        if (term.size() > maxTermBytes) return failure(fmt("%v holds a text that is too long", key));
        if (textTokens(term).empty()) return failure(fmt("%v holds a text with no letter or digit", key));
        if (std::find(terms.begin(), terms.end(), term) != terms.end())
            return failure(fmt("%v repeats \"%v\"", key, term));
        terms.push_back(term);
    }
    return terms;
}

std::expected<clause, std::string> parseClause(const json& value) {
    if (!value.is_object()) return failure("must be an object");
    auto modeIt = value.find("mode");
    if (modeIt == value.end() || !modeIt->is_string()) return failure("has no mode");
    clause c;
    const auto& mode = modeIt->get_ref<const std::string&>();
    auto named = std::find_if(modeNames.begin(), modeNames.end(), [&](const auto& m) { return m.second == mode; });
    if (named == modeNames.end()) return failure(fmt("has the unknown mode \"%v\"", mode));
    c.mode = named->first;
    switch (c.mode) {
    case clauseMode::icdExact:
    case clauseMode::icdPrefix: {
        auto code = value.find("code");
        if (code == value.end() || !code->is_string() || !icdKey(code->get_ref<const std::string&>()))
            return failure("code must be an ICD-10 code such as H35.31");
        c.code = code->get<std::string>();
        return c;
    }
    case clauseMode::phrase: {
        auto variants = termsMember(value, "variants");
        if (!variants) return failure(variants.error());
        c.terms = std::move(*variants);
        auto typo = booleanMember(value, "typoTolerance");
        if (!typo) return failure(typo.error());
        auto upper = booleanMember(value, "uppercaseDiagnosisLabel");
        if (!upper) return failure(upper.error());
        c.typoTolerance = *typo;
        c.uppercaseDiagnosisLabel = *upper;
        return c;
    }
    case clauseMode::allTerms:
    case clauseMode::anyTerms: {
        auto terms = termsMember(value, "terms");
        if (!terms) return failure(terms.error());
        c.terms = std::move(*terms);
        auto within = integerMember(value, "withinTokens", 1, maxWithinTokens);
        if (!within) return failure(fmt("withinTokens must be an integer from 1 to %v", maxWithinTokens));
        c.withinTokens = *within;
        if (c.mode == clauseMode::anyTerms) {
            auto minimum = integerMember(value, "minimum", 1, static_cast<int>(c.terms.size()));
            if (!minimum) return failure("minimum must be an integer from 1 to the number of terms");
            c.minimum = *minimum;
        }
        return c;
    }
    }
    return failure("has the unknown mode");
}

std::expected<std::optional<std::vector<sourceKind>>, std::string> parseAllowedSources(const json& object) {
    auto it = object.find("allowedSources");
    if (it == object.end()) return std::nullopt;
    if (!it->is_array() || it->empty() || it->size() > 6) return failure("allowedSources must be a list of 1 to 6 source kinds");
    std::vector<sourceKind> kinds;
    for (const auto& entry : *it) {
        sourceKind kind{};
        if (!entry.is_string() || !sourceKindOfName(entry.get_ref<const std::string&>(), kind))
            return failure(fmt("allowedSources names an unknown source kind %v", entry.dump()));
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
            return failure("allowedSources repeats a source kind");
        kinds.push_back(kind);
    }
    return kinds;
}

}  // namespace

std::string_view clauseModeName(clauseMode mode) {
    for (const auto& [m, name] : modeNames)
        if (m == mode) return name;
    return {};
}

std::expected<definition, std::string> parseDefinition(const json& value) {
    if (!value.is_object()) return failure("must be an object");
    definition d;
    auto id = value.find("id");
    if (id == value.end() || !id->is_string() || !isDefinitionID(id->get_ref<const std::string&>()))
        return failure("id must be lower-case letters and digits in dash-separated words, at most 64 bytes");
    d.id = id->get<std::string>();
    auto priority = integerMember(value, "priority", 1, 3);
    if (!priority) return failure("priority must be 1, 2 or 3");
    d.priority = *priority;
    auto family = booleanMember(value, "familyHistory");
    if (!family) return failure(family.error());
    d.familyHistory = *family;
    auto sources = parseAllowedSources(value);
    if (!sources) return failure(sources.error());
    d.allowedSources = std::move(*sources);
    auto clauses = value.find("clauses");
    if (clauses == value.end() || !clauses->is_array() || clauses->empty() || clauses->size() > maxClauses)
        return failure(fmt("clauses must be a list of 1 to %v clauses", maxClauses));
    for (std::size_t i = 0; i < clauses->size(); ++i) {
        auto c = parseClause((*clauses)[i]);
        if (!c) return failure(fmt("clause %v: %v", i + 1, c.error()));
        d.clauses.push_back(std::move(*c));
    }
    return d;
}

std::expected<std::vector<definition>, std::string> parseDefinitions(const json& list) {
    if (!list.is_array() || list.size() > maxDefinitions)
        return failure(fmt("definitions must be a list of at most %v", maxDefinitions));
    std::vector<definition> out;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto d = parseDefinition(list[i]);
        auto name = list[i].is_object() && list[i].contains("id") ? list[i]["id"].dump() : std::string("without id");
        if (!d) return failure(fmt("definition %v (%v): %v", i + 1, name, d.error()));
        if (!ids.insert(d->id).second) return failure(fmt("definition %v (%v): repeats an id", i + 1, name));
        out.push_back(std::move(*d));
    }
    return out;
}
