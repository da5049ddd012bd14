#pragma once
// The configuration a worker adopts from its one "configure" command: the practice, the
// catalog lease, the enabled rules with their products, and the matcher for them.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chart.h"

struct workerRule {
    std::string id;
    std::vector<std::int64_t> productIds;
};

// The ids of the enabled rules that a chart matches, highest priority first.
using chartMatcher = std::function<std::vector<std::string>(const chartSnapshot&)>;

struct workerConfig {
    std::int64_t schemaVersion = 0;
    std::int64_t practiceId = 0;
    std::string status;     // "ready" or "empty"
    std::string fetchedAt;  // RFC 3339; the catalog lease runs 30 minutes from it
    std::vector<workerRule> rules;
    chartMatcher match;

    bool ready() const { return status == "ready" && !rules.empty(); }
};

// Schema 1 matches with the built-in definitions of the enabled rule ids; schema 2 with
// the published definitions the configuration carries. The error is a short code.
std::expected<workerConfig, std::string> adoptWorkerConfig(std::string_view configText);

// The products of the matched rules: each rule's products in order, first seen kept.
std::vector<std::int64_t> productsOfRules(const workerConfig& config, const std::vector<std::string>& ruleIds);
