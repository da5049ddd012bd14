#include "matching.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

definition parsed(const char* text) {
    auto d = parseDefinition(json::parse(text));
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return d ? *d : definition{};
}

// One definition "d" with the given clause, matched against one text of the given kind.
bool clauseMatches(const char* clauseJSON, const std::string& text, sourceKind kind = sourceKind::clinicalControl) {
    auto d = parsed((std::string(R"({"id": "d", "priority": 1, "clauses": [)") + clauseJSON + "]}").c_str());
    return !matchChart({d}, chartSnapshot{{{kind, text, ""}}}).empty();
}

struct clauseCase {
    const char* clause;
    const char* text;
    bool matches;
};

void expectClauses(std::initializer_list<clauseCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(clauseMatches(c.clause, c.text), c.matches) << c.clause << " / " << c.text;
}

TEST(WorkerMatching, IcdCodes) {
    const char* exact = R"({"mode": "icd_exact", "code": "H35.3"})";
    const char* prefix = R"({"mode": "icd_prefix", "code": "H35.3"})";
    const char* longPrefix = R"({"mode": "icd_prefix", "code": "H35.31"})";
    expectClauses({
        {exact, "H35.3", true}, {exact, "H353", true}, {exact, "h35.3", true}, {exact, "H35.31", false},
        {prefix, "H35.31", true}, {prefix, "H3531", true}, {prefix, "H353", true}, {prefix, "H35.4", false},
        {prefix, "H35", false}, {longPrefix, "H353", false}, {longPrefix, "H35.3112 wet", true},
        {prefix, "H 35.31", false},  // no code: a letter alone
    });
}

TEST(WorkerMatching, AllTermsWithinTheWindow) {
    // "a" and "b c" span 1 + gap + 2 tokens.
    const char* within4 = R"({"mode": "all_terms", "terms": ["alpha", "beta gamma"], "withinTokens": 4})";
    expectClauses({
        {within4, "alpha x beta gamma", true},     // four tokens: at the limit
        {within4, "alpha x y beta gamma", false},  // five
        {within4, "beta gamma x alpha", true},     // either order
        {within4, "alpha x beta y gamma", false},  // a term's tokens are consecutive
        {within4, "alpha. Beta gamma", true},      // punctuation is no token
        {within4, "alpha", false},
        {within4, "alpha x y z beta gamma then alpha", true},  // the later alpha is near enough
    });
    // Terms never join across two texts.
    auto d = parsed(R"({"id": "d", "priority": 1, "clauses": [{"mode": "all_terms", "terms": ["alpha", "beta"], "withinTokens": 9}]})");
    EXPECT_TRUE(matchChart({d}, {{{sourceKind::clinicalControl, "alpha", ""}, {sourceKind::clinicalControl, "beta", ""}}}).empty());
}

TEST(WorkerMatching, AnyTermsNeedTheMinimum) {
    const char* two = R"({"mode": "any_terms", "terms": ["poor diet", "low fish", "no multivitamin"], "withinTokens": 5, "minimum": 2})";
    expectClauses({
        {two, "poor diet and low fish", true},     // five tokens
        {two, "poor diet and so low fish", false}, // six
        {two, "poor diet, poor diet", false},       // one term twice is one term
        {two, "low fish no multivitamin", true},
        {two, "poor diet", false},
    });
    const char* three = R"({"mode": "any_terms", "terms": ["poor diet", "low fish", "no multivitamin"], "withinTokens": 9, "minimum": 3})";
    expectClauses({{three, "poor diet low fish no multivitamin", true}, {three, "poor diet low fish", false}});
}

TEST(WorkerMatching, PhraseAndTypos) {
    const char* exact = R"({"mode": "phrase", "variants": ["dry eye", "drusen"]})";
    const char* typos = R"({"mode": "phrase", "variants": ["dry eye", "drusen", "tear"], "typoTolerance": true})";
    expectClauses({
        {exact, "Dry-Eye OU", true}, {exact, "eye dry", false}, {exact, "dry, eye", true}, {exact, "drusenoid", false},
        {exact, "drussen", false},
        {typos, "drussen", true},      // one insertion in a six-letter token
        {typos, "durusen", true},
        {typos, "drsuen", true},       // adjacent swap
        {typos, "drsune", false},      // two edits
        {typos, "teer", false},        // a four-letter token must match exactly
        {typos, "dri eye", false},     // so must three-letter ones
        {typos, "dryeye", false},      // tokens are matched one by one
    });
    const char* fiveLetters = R"({"mode": "phrase", "variants": ["tears"], "typoTolerance": true})";
    expectClauses({{fiveLetters, "tearz", true}, {fiveLetters, "teras", true}, {fiveLetters, "tezrz", false}});
}

TEST(WorkerMatching, UppercaseDiagnosisLabel) {
    const char* clause = R"({"mode": "phrase", "variants": ["DES"], "uppercaseDiagnosisLabel": true})";
    struct row {
        sourceKind kind;
        const char* text;
        bool matches;
    };
    for (const auto& r : std::initializer_list<row>{
             {sourceKind::structuredDiagnosis, "DES OU", true},
             {sourceKind::structuredDiagnosis, "Des OU", false},
             {sourceKind::clinicalLabeled, "DES: both eyes", true},
             {sourceKind::clinicalLabeled, "Dx: DES", false},  // in the value, not the label
             {sourceKind::clinicalControl, "DES", false},
             {sourceKind::clinicalTable, "DES", false},
         })
        EXPECT_EQ(clauseMatches(clause, r.text, r.kind), r.matches) << r.text;
}

TEST(WorkerMatching, UppercaseLabelTakesDigitsAsTheyAre) {
    const char* clause = R"({"mode": "phrase", "variants": ["AREDS 2"], "uppercaseDiagnosisLabel": true})";
    EXPECT_TRUE(clauseMatches(clause, "AREDS 2 SUPPLEMENT", sourceKind::structuredDiagnosis));
    EXPECT_FALSE(clauseMatches(clause, "Areds 2", sourceKind::structuredDiagnosis));
    EXPECT_FALSE(clauseMatches(clause, "AREDS two", sourceKind::structuredDiagnosis));
}

TEST(WorkerMatching, NegatedMentionsDoNotCount) {
    const char* dry = R"({"mode": "phrase", "variants": ["dry eye", "drusen", "no ocular disease"]})";
    const char* code = R"({"mode": "icd_prefix", "code": "H04.12"})";
    expectClauses({
        {dry, "Denies dry eye.", false},
        {dry, "No drusen OU", false},
        {dry, "Negative for dry eye", false},
        {dry, "without dry eye", false},
        {dry, "Dry eye ruled out", false},
        {dry, "Dry eye: no", false},
        {dry, "Dry eye: none", false},
        {dry, "drusen not seen", false},
        {dry, "w/o drusen", false},
        {dry, "No drusen, RPE changes or dry eye", false},  // the list's "or" carries the cue
        {dry, "No itching, dry eye OU", false},             // the cue reaches over the list
        {dry, "No itching; dry eye OU", true},
        {dry, "No itching.\nDry eye OU", true},
        {dry, "No itching but dry eye", true},
        {dry, "No change in dry eye", true},                 // a phrase of change
        {dry, "Dry eye: no improvement with drops", true},
        {dry, "dry eye, not improved", true},
        {dry, "no ocular disease", true},                    // the cue inside the variant
        {dry, "Pt not sure when drusen began", false},
        {code, "Ruled out H04.123", false},
        {code, "H04.123 dry eye", true},
    });
    const char* lens = R"({"mode": "phrase", "variants": ["cataract"]})";
    expectClauses({{lens, "Cataract extraction 2019 OD", false}, {lens, "s/p cataract surgery", false},
                   {lens, "Early cataract, monitor", true}});
}

TEST(WorkerMatching, FamilyHistoryOnlyForFamilyDefinitions) {
    auto own = parsed(R"({"id": "own", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["AMD"]}, {"mode": "icd_exact", "code": "Z83.518"}]})");
    auto family = parsed(R"({"id": "family", "priority": 1, "familyHistory": true, "clauses": [{"mode": "phrase", "variants": ["AMD"]}, {"mode": "icd_exact", "code": "Z83.518"}]})");
    struct row {
        const char* text;
        const char* heading;
        std::vector<std::string> ids;
    };
    for (const auto& r : std::initializer_list<row>{
             {"AMD OU", "", {"own"}},
             {"Family history of AMD", "", {"family"}},
             {"FHx: AMD", "", {"family"}},
             {"Mother had AMD, treated with injections", "", {"family"}},
             {"AMD (mother)", "", {"family"}},
             {"AMD in maternal grandmother", "", {"family"}},
             {"Family history of AMD. Pt has AMD OS.", "", {"own", "family"}},
             {"Mother brings pt in, AMD OS", "", {"own"}},
             {"AMD", "Family History", {"family"}},
             {"AMD", "Relation | Condition", {"family"}},
             {"FAMILY HISTORY:\nMother - glaucoma\nAMD\n\nASSESSMENT:\nAMD OS", "", {"own", "family"}},
             {"Family history:\nAMD\nPlan:\nmonitor", "", {"family"}},
             {"No family history of AMD", "", {}},
             {"Family history: negative for AMD", "", {}},
             {"Z83.518", "", {"family"}},
         }) {
        chartSnapshot chart{{{sourceKind::clinicalControl, r.text, r.heading}}};
        EXPECT_EQ(matchChart({own, family}, chart), r.ids) << r.text << " / " << r.heading;
    }
}

TEST(WorkerMatching, AllowedSourcesLimitTheTexts) {
    auto d = parsed(R"({"id": "d", "priority": 1, "allowedSources": ["structured_icd", "structured_diagnosis"],
        "clauses": [{"mode": "phrase", "variants": ["dry eye"]}, {"mode": "icd_prefix", "code": "H04.12"}]})");
    struct row {
        sourceKind kind;
        const char* text;
        bool matches;
    };
    for (const auto& r : std::initializer_list<row>{
             {sourceKind::structuredDiagnosis, "Dry eye syndrome", true},
             {sourceKind::structuredIcd, "H04.123", true},
             {sourceKind::clinicalControl, "Dry eye syndrome", false},
             {sourceKind::clinicalLabeled, "Dx: H04.123", false},
             {sourceKind::visibleBlock, "dry eye", false},
         })
        EXPECT_EQ(!matchChart({d}, {{{r.kind, r.text, ""}}}).empty(), r.matches) << r.text;
}

TEST(WorkerMatching, OrdersByPriorityThenDefinitionOrder) {
    auto def = [](const char* id, int priority, const char* word) {
        definition d;
        d.id = id;
        d.priority = priority;
        d.clauses.push_back(clause{clauseMode::phrase, "", {word}});
        return d;
    };
    compiledRules rules({def("c", 3, "gamma"), def("a2", 2, "alpha"), def("b", 1, "beta"), def("a1", 2, "alpha"), def("z", 1, "zeta")});
    chartSnapshot chart{{{sourceKind::clinicalControl, "alpha beta gamma", ""}}};
    EXPECT_EQ(rules.match(chart), (std::vector<std::string>{"b", "a2", "a1", "c"}));
    EXPECT_TRUE(rules.match(chartSnapshot{}).empty());
}

}  // namespace
