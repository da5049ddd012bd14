#pragma once
// Matching a chart against definitions (definitions.h).
//
// Texts. Every chart text is cut into tokens as text.h describes; a term, variant or code
// of a clause is cut the same way when the rules are compiled. Matching happens inside one
// text: tokens of two texts are never consecutive.
//
// Clause modes:
// - icd_exact: a code in the text whose key equals the clause's ("H35.3" matches "H35.3"
//   and "H353", not "H35.31"). icd_prefix: a code whose key begins with the clause's
//   ("H35.3" matches "H35.31", "H3531" and "H353"; "H35.31" does not match "H353").
// - phrase: a variant occurs as consecutive tokens. With typoTolerance, a variant token of
//   five or more letters also matches a token one edit away (an insertion, deletion,
//   substitution or swap of adjacent characters); shorter tokens and tokens with digits
//   match exactly. With uppercaseDiagnosisLabel the occurrence counts only where no letter
//   of it is written in lower case and it stands in a structured_diagnosis text or in the
//   label of a clinical_labeled text (the part before its first ":").
// - all_terms: one occurrence of every term lies within a window of `withinTokens`
//   consecutive tokens (from the first token of the earliest to the last token of the
//   latest occurrence). any_terms: at least `minimum` different terms do.
//
// Negation. A mention does not count when it is negated:
// - a cue before it in the same part of a sentence: "no", "not", "never", "denies",
//   "denied", "deny", "negative for", "neg for", "without", "w/o", "ruled out",
//   "rule out", "r/o", "absence of", "free of". The cue is not one when the next token makes
//   it a phrase of change ("no change", "not improved", "without relief", "no new"...).
//   Sentences end at ".", ";", "!", "?", a line end, and before "but", "however",
//   "although", "though" and "except"; parts of a sentence end at ",". A cue reaches over
//   commas to the part that holds a later "or"/"nor" of its sentence, so that "no drusen,
//   RPE changes or geographic atrophy" negates all three.
// - a cue after it in the same part: "ruled out", "absent", "negative", "not seen",
//   "not present", "not noted", "not found", "not detected", "denied", "none", "unlikely",
//   "excluded"; and right after a colon also "no", "neg", "nil", "denies" ("Dry eye: no").
// A cue inside the mention itself negates nothing ("no ocular disease" is a variant).
// A mention followed at once by "surgery", "extraction", "extracted", "removal",
// "removed", "excision", "excised" or "sx" names a procedure, not a present condition,
// and does not count either ("cataract extraction 2019").
// The dot of a code or a number ("H35.31", "0.5") ends no sentence.
//
// Family history. A mention is family history when one of its tokens is:
// - from a family-history phrase ("family history", "family hx", "fam hx", "FHx", "FH") to
//   the end of its sentence;
// - from a relative ("mother", "father", "sister", "grandmother", "maternal", ...) followed
//   by "had", "has", "with", "w/", "diagnosed", "dx", "hx" or "history" to the end of its
//   sentence, and otherwise in the same part as a relative ("AMD (mother)");
// - in the lines after a heading line that names family history ("Family History:" alone
//   on its line) up to a blank line or the next line that ends with ":";
// - in a text whose heading (the caption it was listed under) names family history or a
//   relative ("Family history", "Relation");
// - a code of the ICD-10 family-history block Z80 to Z84.
// Definitions with familyHistory true count only family-history mentions; all others
// count none.
//
// A definition matches a chart when one of its clauses matches counting only the texts of
// its allowed source kinds and only mentions neither negated nor excluded by family
// history. The result lists the matched definitions' ids by priority (1 first), ties in
// definition order.
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "definitions.h"

// Definitions made ready for matching once per configuration: terms, variants and codes are
// folded and cut into tokens here, so matching a chart only cuts the chart's texts.
class compiledRules {
public:
    explicit compiledRules(std::vector<definition> definitions);
    ~compiledRules();
    compiledRules(compiledRules&&) noexcept;
    compiledRules& operator=(compiledRules&&) noexcept;

    // The ids of the definitions the chart matches, by priority, ties in definition order.
    std::vector<std::string> match(const chartSnapshot& chart) const;
    const std::vector<definition>& definitions() const;

private:
    struct compiled;
    std::unique_ptr<compiled> rules_;
};

// Compiles and matches once; for repeated charts keep a compiledRules.
std::vector<std::string> matchChart(const std::vector<definition>& definitions, const chartSnapshot& chart);
