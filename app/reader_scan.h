#pragma once
// The host's gate for what the reader may suggest: whether a configuration the page hands
// over may be adopted, and whether a cue the worker reports may become a recommendation.
// Everything here is pure: the caller passes the time and decides what follows a refusal.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog_lease.h"
#include "reader_web.h"

inline constexpr std::size_t readerMaxConfigText = 1048576;
inline constexpr std::int64_t readerMaxSafeInteger = 9007199254740991;  // 2^53 - 1
inline constexpr std::chrono::milliseconds readerMaxCueLifetime{8000};
inline constexpr std::size_t readerMaxProductsPerRule = 20000;

inline constexpr std::string_view readerInvalidConfiguration = "invalid_configuration";
inline constexpr std::string_view readerConfigurationUnavailable = "configuration_unavailable";
inline constexpr std::string_view readerInvalidRules = "invalid_rules";
inline constexpr std::string_view readerInvalidProducts = "invalid_products";

struct readerRule {
    std::string ID;
    std::vector<std::int64_t> EligibleProductIDs;
};

struct readerConfig {
    std::int64_t SchemaVersion = 0;
    std::string RuleVersion;
    std::string Status;
    std::int64_t PracticeID = 0;
    std::int64_t Epoch = 0;
    std::string FetchedAt;
    std::vector<readerRule> EffectiveRules;
    std::optional<readerMatchingSnapshot> MatchingRules;
};

struct readerCue {
    std::int64_t ChartSerial = 0;  // set by the host, never read from or written to JSON
    std::int64_t Epoch = 0;
    std::int64_t PracticeID = 0;
    std::vector<std::string> RuleIDs;
    std::vector<std::int64_t> ProductIDs;
    std::int64_t ExpiresAt = 0;  // Unix milliseconds
    std::string ContextID;
    std::string RecommendationID;

    bool operator==(const readerCue&) const = default;
};

struct readerConfigResult {
    readerConfig config;
    std::string error;  // empty on success, else one of the codes above or "invalid_matching_rules"
};

// Checks a configuration text from the page against the current epoch and the time now.
// Beyond the checks in the order documented with the codes, a configuration is refused
// with "invalid_configuration" when its "configure" command (white space removed, longest
// seed) would exceed the command limit: the worker could never be sent it, and the host
// would believe the worker configured.
readerConfigResult validateReaderConfig(std::string_view text, std::int64_t currentEpoch, readerWallTime now);

// The cue with its products recomputed from the configuration, when it may be shown.
std::optional<readerCue> validateReaderCue(bool paused, readerWallTime now, const readerConfig& config,
                                           const readerCue& cue);
// The eligibility half of validateReaderCue, for re-checking a held recommendation.
std::optional<readerCue> validateReaderRuleEligibility(readerWallTime now, const readerConfig& config,
                                                       const readerCue& cue);

// "^[A-Za-z0-9._:-]{1,128}$"
bool readerContextIDValid(std::string_view id);

// The worker's `reason`: one of the four reasons the host keeps, else "none".
std::string readerReason(const nlohmann::json& value);

