#include "worker_config.h"

#include <algorithm>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "builtin_rules.h"
#include "matching.h"
#include "reader_json.h"

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> integerOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : readerJSONInt64(*it);
}

std::string stringOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::expected<std::vector<workerRule>, std::string> rulesOf(const json& config) {
    auto list = config.find("effectiveRules");
    if (list == config.end() || !list->is_array()) return std::unexpected("invalid_rules");
    std::vector<workerRule> rules;
    for (const auto& entry : *list) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) return std::unexpected("invalid_rules");
        workerRule rule{entry["id"].get<std::string>(), {}};
        auto products = entry.find("eligibleProductIds");
        if (products == entry.end() || !products->is_array()) return std::unexpected("invalid_products");
        for (const auto& p : *products) {
            auto id = readerJSONInt64(p);
            if (!id) return std::unexpected("invalid_products");
            rule.productIds.push_back(*id);
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// The definitions the configuration's enabled rules name, in the order they are defined.
std::expected<std::vector<definition>, std::string> definitionsOf(const json& config, std::int64_t schema,
                                                                  const std::vector<workerRule>& rules) {
    std::vector<definition> all;
    if (schema == 1) {
        all = builtinDefinitions();
    } else {
        auto snapshot = config.find("matchingRules");
        if (snapshot == config.end() || !snapshot->is_object() || !snapshot->contains("definitions"))
            return std::unexpected("invalid_matching_rules");
        auto parsed = parseDefinitions((*snapshot)["definitions"]);
        if (!parsed) return std::unexpected("invalid_matching_rules");
        all = std::move(*parsed);
    }
    std::set<std::string> enabled;
    for (const auto& r : rules) enabled.insert(r.id);
    std::vector<definition> used;
    for (auto& d : all)
        if (enabled.contains(d.id)) used.push_back(std::move(d));
    if (used.size() != enabled.size()) return std::unexpected("invalid_rules");  // a rule without a definition
    return used;
}

}  // namespace

std::expected<workerConfig, std::string> adoptWorkerConfig(std::string_view configText) {
    auto value = parseReaderJSON(configText);
    if (!value || !value->is_object()) return std::unexpected("invalid_configuration");
    workerConfig config;
    auto schema = integerOf(*value, "schemaVersion");
    auto practice = integerOf(*value, "practiceId");
    if (!schema || (*schema != 1 && *schema != 2) || !practice) return std::unexpected("invalid_configuration");
    config.schemaVersion = *schema;
    config.practiceId = *practice;
    config.status = stringOf(*value, "status");
    config.fetchedAt = stringOf(*value, "fetchedAt");
    auto rules = rulesOf(*value);
    if (!rules) return std::unexpected(rules.error());
    config.rules = std::move(*rules);
    if (!config.ready()) return config;
    auto definitions = definitionsOf(*value, *schema, config.rules);
    if (!definitions) return std::unexpected(definitions.error());
    auto compiled = std::make_shared<const compiledRules>(std::move(*definitions));
    config.match = [compiled](const chartSnapshot& chart) { return compiled->match(chart); };
    return config;
}

std::vector<std::int64_t> productsOfRules(const workerConfig& config, const std::vector<std::string>& ruleIds) {
    std::vector<std::int64_t> products;
    for (const auto& id : ruleIds) {
        auto rule = std::find_if(config.rules.begin(), config.rules.end(), [&](const workerRule& r) { return r.id == id; });
        if (rule == config.rules.end()) continue;
        for (auto p : rule->productIds)
            if (std::find(products.begin(), products.end(), p) == products.end()) products.push_back(p);
    }
    return products;
}
