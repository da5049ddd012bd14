#pragma once
// Matching definitions published by the maker's back office (configurations of schema 2):
// the strict snapshot record, every bound of every definition and clause, the origin rule
// and the check that the snapshot belongs to this build's sign-in service and environment.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct readerConfig;

inline constexpr std::string_view readerInvalidMatchingRules = "invalid_matching_rules";
inline constexpr std::string_view readerInvalidMatchingSource = "invalid_matching_source";

struct readerMatchingSnapshot {
    std::string Source;
    std::string Environment;
    std::int64_t Revision = 0;
    // Absent when the key is missing or null.
    std::optional<std::vector<nlohmann::json>> Definitions;
};

// Decodes the `matchingRules` object strictly: any key other than the four named, or a
// member of the wrong JSON type, fails. A null member leaves the field at its zero value.
std::optional<readerMatchingSnapshot> decodeReaderMatchingSnapshot(const nlohmann::json& value);

struct readerSnapshotResult {
    std::set<std::string> ids;  // the definition identifiers
    std::string error;          // empty on success, else "invalid_matching_rules"
};
readerSnapshotResult validateReaderMatchingSnapshot(const readerMatchingSnapshot* snapshot);

// Empty when the configuration may be used with this sign-in service and build, else
// "invalid_matching_source". Schema 1 configurations always pass.
std::string validateReaderMatchingSource(std::string_view serviceURL, std::string_view buildEnvironment,
                                         const readerConfig& config);

// An https origin (scheme, host, optional port, empty path or "/") with every trailing
// "/" removed; nothing for any other text.
std::optional<std::string> readerMatchingOrigin(std::string_view text);

// Helpers over one raw JSON value.
using readerWebMembers = std::map<std::string, const nlohmann::json*, std::less<>>;
std::optional<readerWebMembers> readerWebObject(const nlohmann::json& value,
                                                std::initializer_list<std::string_view> required,
                                                std::initializer_list<std::string_view> optional);
std::optional<std::string> readerWebText(const nlohmann::json& value);
bool readerWebInteger(const nlohmann::json& value, std::int64_t minimum, std::int64_t maximum);
bool readerWebStrings(const nlohmann::json& value, std::size_t maximum,
                      const std::function<bool(const std::string&)>& entryOK);
bool readerWebClause(const nlohmann::json& value);
// A text that holds at least one Unicode letter or decimal digit.
bool readerWebTerm(const std::string& term);
