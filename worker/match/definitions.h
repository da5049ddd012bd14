#pragma once
// Matching definitions: what chart text makes a rule fire, in the clause language that
// published definitions (configurations of schema 2) and the built-in rules share.
//
// A definition:
//   {"id": "dry-eye-disease", "priority": 1, "familyHistory": false,
//    "allowedSources": ["structured_icd", ...], "clauses": [clause, ...]}
// `priority` 1 (first) to 3; `familyHistory` absent means false; `allowedSources` absent
// means every source kind. Other keys (conditionBucket, productFamilyKeys, genericRisk)
// belong to the host and page and are ignored here.
//
// A clause, by its "mode":
//   {"mode": "icd_exact",  "code": "E11.9"}
//   {"mode": "icd_prefix", "code": "H35.3"}
//   {"mode": "phrase", "variants": [...], "typoTolerance": true, "uppercaseDiagnosisLabel": true}
//   {"mode": "all_terms", "terms": [...], "withinTokens": 12}
//   {"mode": "any_terms", "terms": [...], "withinTokens": 20, "minimum": 2}
// What each mode matches is written down in matching.h.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chart.h"

enum class clauseMode { icdExact, icdPrefix, phrase, allTerms, anyTerms };

struct clause {
    clauseMode mode = clauseMode::phrase;
    std::string code;                  // icd modes, as written ("H35.31")
    std::vector<std::string> terms;    // phrase: the variants; all_terms, any_terms: the terms
    bool typoTolerance = false;        // phrase
    bool uppercaseDiagnosisLabel = false;  // phrase
    int withinTokens = 0;              // all_terms, any_terms: 1 to 64
    int minimum = 0;                   // any_terms: 1 to the number of terms
};

struct definition {
    std::string id;
    int priority = 1;
    bool familyHistory = false;
    std::optional<std::vector<sourceKind>> allowedSources;  // absent: every kind
    std::vector<clause> clauses;
};

// Bounds the parser holds every definition to (the host checks published snapshots to the
// same bounds before the worker sees them).
inline constexpr std::size_t maxDefinitions = 128;
inline constexpr std::size_t maxClauses = 32;
inline constexpr std::size_t maxTerms = 32;
inline constexpr std::size_t maxTermBytes = 640;
inline constexpr int maxWithinTokens = 64;

// One definition, or what is wrong with it ("clause 2: withinTokens must be an integer
// from 1 to 64"). Every term must hold at least one token.
std::expected<definition, std::string> parseDefinition(const nlohmann::json& value);
// A list of definitions with unique ids; the error names the definition by position and id.
std::expected<std::vector<definition>, std::string> parseDefinitions(const nlohmann::json& list);
std::string_view clauseModeName(clauseMode mode);
