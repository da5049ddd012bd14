#include "definitions.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

std::string withClause(const std::string& clause) {
    return R"({"id": "dry-eye", "priority": 2, "clauses": [)" + clause + "]}";
}

TEST(WorkerDefinitions, ParsesEveryMode) {
    auto d = parseDefinition(json::parse(R"({"id": "dry-eye", "priority": 2, "familyHistory": true,
        "conditionBucket": "Dry eye", "productFamilyKeys": ["tear-support"], "genericRisk": "broad",
        "allowedSources": ["structured_icd", "clinical_labeled"],
        "clauses": [{"mode": "icd_exact", "code": "E11.9"}, {"mode": "icd_prefix", "code": "H04.12"},
                    {"mode": "phrase", "variants": ["dry eye", "DES"], "typoTolerance": true, "uppercaseDiagnosisLabel": true},
                    {"mode": "all_terms", "terms": ["contact lens", "dryness"], "withinTokens": 12},
                    {"mode": "any_terms", "terms": ["a", "b", "c"], "withinTokens": 64, "minimum": 3}]})"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->id, "dry-eye");
    EXPECT_EQ(d->priority, 2);
    EXPECT_TRUE(d->familyHistory);
    ASSERT_TRUE(d->allowedSources);
    EXPECT_EQ(*d->allowedSources, (std::vector<sourceKind>{sourceKind::structuredIcd, sourceKind::clinicalLabeled}));
    ASSERT_EQ(d->clauses.size(), 5u);
    EXPECT_EQ(d->clauses[1].mode, clauseMode::icdPrefix);
    EXPECT_EQ(d->clauses[1].code, "H04.12");
    EXPECT_TRUE(d->clauses[2].typoTolerance);
    EXPECT_TRUE(d->clauses[2].uppercaseDiagnosisLabel);
    EXPECT_EQ(d->clauses[3].withinTokens, 12);
    EXPECT_EQ(d->clauses[4].minimum, 3);
    auto plain = parseDefinition(json::parse(withClause(R"({"mode": "phrase", "variants": ["x"]})")));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->allowedSources);
    EXPECT_FALSE(plain->familyHistory);
}

TEST(WorkerDefinitions, RefusesWhatIsOutOfBounds) {
    struct row {
        std::string definition;
        bool ok;
    };
    std::string terms32 = "[", terms33;
    for (int i = 0; i < 32; ++i) terms32 += (i ? ", \"t" : "\"t") + std::to_string(i) + "\"";
    terms33 = terms32 + ", \"t32\"]";
    terms32 += "]";
    for (const auto& r : std::initializer_list<row>{
             {withClause(R"({"mode": "all_terms", "terms": ["a"], "withinTokens": 64})"), true},
             {withClause(R"({"mode": "all_terms", "terms": ["a"], "withinTokens": 65})"), false},
             {withClause(R"({"mode": "all_terms", "terms": ["a"], "withinTokens": 0})"), false},
             {withClause(R"({"mode": "all_terms", "terms": ["a"], "withinTokens": 2.0})"), false},
             {withClause(R"({"mode": "any_terms", "terms": ["a", "b"], "withinTokens": 5, "minimum": 2})"), true},
             {withClause(R"({"mode": "any_terms", "terms": ["a", "b"], "withinTokens": 5, "minimum": 3})"), false},
             {withClause(R"({"mode": "any_terms", "terms": ["a", "b"], "withinTokens": 5})"), false},
             {withClause(R"({"mode": "phrase", "variants": )" + terms32 + "}"), true},
             {withClause(R"({"mode": "phrase", "variants": )" + terms33 + "}"), false},
             {withClause(R"({"mode": "phrase", "variants": ["a", "a"]})"), false},
             {withClause(R"({"mode": "phrase", "variants": ["-"]})"), false},
             {withClause(R"({"mode": "phrase", "variants": ["\u00e9"]})"), true},
             {withClause(R"({"mode": "phrase", "variants": []})"), false},
             {withClause(R"({"mode": "phrase", "variants": ["a"], "typoTolerance": null})"), false},
             {withClause(R"({"mode": "icd_prefix", "code": "H35.3"})"), true},
             {withClause(R"({"mode": "icd_prefix", "code": "H35.31234"})"), false},
             {withClause(R"({"mode": "icd_exact", "code": "35.3"})"), false},
             {withClause(R"({"mode": "regex", "code": "H35"})"), false},
             {withClause(R"({"code": "H35"})"), false},
             {withClause(R"("phrase")"), false},
             {R"({"id": "dry-eye", "priority": 2, "clauses": []})", false},
             {R"({"id": "Dry-eye", "priority": 2, "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {R"({"id": "dry--eye", "priority": 2, "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {R"({"id": "dry-eye", "priority": 4, "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {R"({"id": "dry-eye", "priority": 3, "clauses": [{"mode": "icd_exact", "code": "E60"}]})", true},
             {R"({"id": "dry-eye", "priority": 1, "allowedSources": ["structured_icd", "structured_icd"], "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {R"({"id": "dry-eye", "priority": 1, "allowedSources": ["screen"], "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {R"({"id": "dry-eye", "priority": 1, "familyHistory": "yes", "clauses": [{"mode": "icd_exact", "code": "E60"}]})", false},
             {"[]", false},
             {"null", false},
         }) {
        auto d = parseDefinition(json::parse(r.definition));
        EXPECT_EQ(d.has_value(), r.ok) << r.definition << (d ? "" : " → " + d.error());
    }
}

TEST(WorkerDefinitions, ListsNameTheFaultyDefinition) {
    auto list = parseDefinitions(json::parse(R"([
        {"id": "a", "priority": 1, "clauses": [{"mode": "icd_exact", "code": "E60"}]},
        {"id": "b", "priority": 1, "clauses": [{"mode": "all_terms", "terms": ["x"], "withinTokens": 99}]}])"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "definition 2 (\"b\"): clause 1: withinTokens must be an integer from 1 to 64");
    auto twice = parseDefinitions(json::parse(R"([
        {"id": "a", "priority": 1, "clauses": [{"mode": "icd_exact", "code": "E60"}]},
        {"id": "a", "priority": 2, "clauses": [{"mode": "icd_exact", "code": "E61"}]}])"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "definition 2 (\"a\"): repeats an id");
    EXPECT_FALSE(parseDefinitions(json::parse("{}")));
    EXPECT_TRUE(parseDefinitions(json::parse("[]")));
}

}  // namespace
