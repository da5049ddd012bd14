#include "worker_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// A published definition of one phrase rule, as schema 2 carries it.
json phraseRule(const std::string& id, const std::string& phrase) {
    return {{"id", id}, {"priority", 1}, {"clauses", json::array({{{"mode", "phrase"}, {"variants", {phrase}}}})}};
}

json configWith(int schema, const std::vector<std::string>& enabled, const std::string& status = "ready") {
    json config{{"schemaVersion", schema}, {"practiceId", 7}, {"status", status},
                {"fetchedAt", "2026-12-18T14:00:00.000Z"}, {"effectiveRules", json::array()}};
    for (const auto& id : enabled) config["effectiveRules"].push_back({{"id", id}, {"eligibleProductIds", {11}}});
    if (schema == 2)
        config["matchingRules"] = {
            {"definitions", json::array({phraseRule("dry-eye", "dry eye"), phraseRule("blepharitis", "blepharitis")})}};
    return config;
}

struct adoptCase {
    const char* name;
    json config;
    std::string error;  // empty: adopted
};

// Every enabled rule needs a definition, built in (schema 1) or carried (schema 2): a
// configuration with one rule more than the definitions is refused whole.
TEST(workerConfigTest, anEnabledRuleWithoutADefinitionIsRefused) {
    const adoptCase cases[] = {
        {"built-in rules, all defined", configWith(1, {"macular-amd", "zinc-deficiency"}), ""},
        {"built-in rules and one unknown", configWith(1, {"macular-amd", "no-such-rule"}), "invalid_rules"},
        {"carried rules, all defined", configWith(2, {"dry-eye", "blepharitis"}), ""},
        {"carried rules and one built-in only", configWith(2, {"dry-eye", "macular-amd"}), "invalid_rules"},
        {"an empty catalog is not matched at all", configWith(1, {"no-such-rule"}, "empty"), ""},
    };
    for (const auto& c : cases) {
        auto adopted = adoptWorkerConfig(c.config.dump());
        EXPECT_EQ(adopted ? "" : adopted.error(), c.error) << c.name;
    }
    auto carried = adoptWorkerConfig(configWith(2, {"dry-eye", "blepharitis"}).dump());
    ASSERT_TRUE(carried && carried->match);
    EXPECT_EQ(carried->match(chartSnapshot{{{sourceKind::clinicalControl, "Assessment: dry eye OU", ""}}}),
              std::vector<std::string>{"dry-eye"});
}

}  // namespace
