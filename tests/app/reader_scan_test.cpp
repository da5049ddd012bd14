#include "reader_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_json.h"
#include "reader.h"
#include "reader_tables.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 2030-04-01T10:00:00Z
const readerWallTime fetched{std::chrono::seconds(1901268000)};
// One minute after the fetch, well inside the 30-minute lease, so cases that are not about age are
// not refused for it.
const readerWallTime now = fetched + 1min;
// 2^53-1, the largest integer up to which JavaScript numbers are exact. One more still fits the
// 64-bit type here, so the limit itself can be overstepped in a test.
constexpr std::int64_t maxSafe = 9007199254740991;

// Carries label as an extra key, so accepted rules also show that unknown keys in a rule do no
// harm.
json rule(std::string id, std::vector<std::int64_t> products) {
    return {{"id", std::move(id)}, {"eligibleProductIds", std::move(products)}, {"label", "page data"}};
}

// What the page sends for schema 1, with the many keys the shell ignores.
json builtInConfig() {
    // Valid with the current epoch 4 that check passes, since its own epoch 5 is newer. The two
    // rules share product 12, which the cue tests use to show that repeats are removed.
    return {{"schemaVersion", 1},
            {"ruleVersion", "extension-available-0.9.4"},
            {"provenance", {{"origin", "built-in"}}},
            {"status", "ready"},
            {"reason", "catalog_resolved"},
            {"practiceId", 77},
            {"epoch", 5},
            {"fetchedAt", "2030-04-01T10:00:00.000Z"},
            {"families", json::array()},
            {"effectiveRules", {rule("blepharitis", {11, 12}), rule("dry-eye-disease", {12, 13})}}};
}

json definition(std::string id) {
    return {{"id", std::move(id)},
            {"conditionBucket", "Dry eye"},
            {"productFamilyKeys", {"tear-support"}},
            {"priority", 1},
            {"clauses", {{{"mode", "icd_prefix"}, {"code", "H04.12"}}}}};
}

json publishedConfig() {
    json c = builtInConfig();
    c["schemaVersion"] = 2;
    c["ruleVersion"] = "web-managed-v1";
    // With schema 2 the allowed rule ids come from these definitions, not from the built-in table:
    // "dry-eye" is accepted here, while the built-in "blepharitis" is refused.
    c["matchingRules"] = {{"source", "https://auth.pellora.example"},
                          {"environment", "staging"},
                          {"revision", 3},
                          {"definitions", {definition("dry-eye"), definition("lids")}}};
    c["effectiveRules"] = {rule("dry-eye", {11})};
    return c;
}

// An empty result means accepted. The value is turned into text first because the validator works
// on the page's raw text and does its own parsing.
std::string check(const json& config, std::int64_t epoch = 4, readerWallTime at = now) {
    return validateReaderConfig(config.dump(), epoch, at).error;
}

// Works on its own copy and returns it, so a case can state its one change in place. The change
// receives a reference; a lambda taking the value by copy would alter nothing.
template <class T, class F>
T with(T value, F&& change) {
    change(value);
    return value;
}

TEST(ReaderConfig, ValidationCodesInOrder) {
    std::vector<json> twentySix;
    // One rule for each built-in id, all with product 1. That is allowed, because a product may
    // appear in several rules and is only refused when repeated within one.
    for (auto id : readerRuleIDs) twentySix.push_back(rule(std::string(id), {1}));
    std::vector<json> twentySeven = twentySix;
    twentySeven.push_back(rule("not-a-rule", {1}));

    // The codes separate kinds of fault. A wrong JSON type, such as product 1.5 or a null rule,
    // spoils the whole configuration, while a product of the right type but out of range gives
    // invalid_products. The unavailable row with fetchedAt "x" has two faults and fixes their
    // order: the status is judged before the time.
    struct tc {
        const char* name;
        json config;
        std::string want;
    } cases[] = {
        {"page's schema 1 configuration", builtInConfig(), ""},
        {"page's schema 2 configuration", publishedConfig(), ""},
        {"schema 3", with(builtInConfig(), [](json& c) { c["schemaVersion"] = 3; }), "invalid_configuration"},
        {"epoch equal to current", with(builtInConfig(), [](json& c) { c["epoch"] = 4; }), "invalid_configuration"},
        {"epoch past 2^53-1", with(builtInConfig(), [](json& c) { c["epoch"] = maxSafe + 1; }), "invalid_configuration"},
        {"epoch 2^53-1", with(builtInConfig(), [](json& c) { c["epoch"] = maxSafe; }), ""},
        {"epoch as text", with(builtInConfig(), [](json& c) { c["epoch"] = "5"; }), "invalid_configuration"},
        {"status unavailable", with(builtInConfig(), [](json& c) { c["status"] = "unavailable"; }),
         "configuration_unavailable"},
        {"status unavailable with a stale catalog",
         with(builtInConfig(), [](json& c) { c["status"] = "unavailable", c["fetchedAt"] = "x"; }),
         "configuration_unavailable"},
        {"fetchedAt unparsable", with(builtInConfig(), [](json& c) { c["fetchedAt"] = "yesterday"; }),
         "invalid_configuration"},
        {"practice 0", with(builtInConfig(), [](json& c) { c["practiceId"] = 0; }), "invalid_configuration"},
        {"practice 2^53", with(builtInConfig(), [](json& c) { c["practiceId"] = maxSafe + 1; }), "invalid_configuration"},
        {"practice null", with(builtInConfig(), [](json& c) { c["practiceId"] = nullptr; }), "invalid_configuration"},
        {"schema 1 with web rule version", with(builtInConfig(), [](json& c) { c["ruleVersion"] = "web-managed-v1"; }),
         "invalid_configuration"},
        {"schema 1 with a snapshot", with(builtInConfig(), [](json& c) { c["matchingRules"] = publishedConfig()["matchingRules"]; }),
         "invalid_configuration"},
        {"schema 1 with a null snapshot", with(builtInConfig(), [](json& c) { c["matchingRules"] = nullptr; }), ""},
        {"schema 2 with built-in rule version",
         with(publishedConfig(), [](json& c) { c["ruleVersion"] = "extension-available-0.9.4"; }),
         "invalid_configuration"},
        {"schema 2 without snapshot", with(publishedConfig(), [](json& c) { c.erase("matchingRules"); }),
         "invalid_matching_rules"},
        {"schema 2 rule not among the definitions",
         with(publishedConfig(), [](json& c) { c["effectiveRules"] = {rule("blepharitis", {1})}; }), "invalid_rules"},
        {"snapshot key notes", with(publishedConfig(), [](json& c) { c["matchingRules"]["notes"] = "x"; }),
         "invalid_configuration"},
        {"26 built-in rules", with(builtInConfig(), [&](json& c) { c["effectiveRules"] = twentySix; }), ""},
        {"27th rule before identifiers", with(builtInConfig(), [&](json& c) { c["effectiveRules"] = twentySeven; }),
         "invalid_rules"},
        {"empty with no rule", with(builtInConfig(), [](json& c) { c["status"] = "empty", c["effectiveRules"] = json::array(); }),
         ""},
        {"empty with rules null", with(builtInConfig(), [](json& c) { c["status"] = "empty", c["effectiveRules"] = nullptr; }),
         ""},
        {"ready with no rule", with(builtInConfig(), [](json& c) { c["effectiveRules"] = json::array(); }),
         "invalid_rules"},
        {"empty with a rule", with(builtInConfig(), [](json& c) { c["status"] = "empty"; }), "invalid_rules"},
        {"unknown rule", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["id"] = "Blepharitis"; }),
         "invalid_rules"},
        {"repeated rule", with(builtInConfig(), [](json& c) { c["effectiveRules"][1]["id"] = "blepharitis"; }),
         "invalid_rules"},
        {"rule without products", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = json::array(); }),
         "invalid_rules"},
        {"product 7 twice in one rule", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {7, 7}; }),
         "invalid_products"},
        {"product 7 in two rules",
         with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {7}, c["effectiveRules"][1]["eligibleProductIds"] = {7}; }),
         ""},
        {"product 0", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {0}; }),
         "invalid_products"},
        {"product -1", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {-1}; }),
         "invalid_products"},
        {"product 2^53", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {maxSafe + 1}; }),
         "invalid_products"},
        {"product 2^53-1", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {maxSafe}; }),
         ""},
        {"product 1.5", with(builtInConfig(), [](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = {1.5}; }),
         "invalid_configuration"},
        {"null rule entry", with(builtInConfig(), [](json& c) { c["effectiveRules"][1] = nullptr; }),
         "invalid_configuration"},
        {"not an object", json::array(), "invalid_configuration"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.config), c.want) << c.name;
}

TEST(ReaderConfig, ProductListLimit) {
    // Distinct ids from 1 to 20000, since a repeated one would be refused for another reason.
    std::vector<std::int64_t> products(20000);
    for (std::size_t i = 0; i < products.size(); ++i) products[i] = std::int64_t(i) + 1;
    // The second rule still has its two products, so 20,002 in all pass: the limit applies to each
    // rule's list and not to the sum.
    EXPECT_EQ(check(with(builtInConfig(), [&](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = products; })), "");
    products.push_back(20001);
    // One product too many is reported as a fault of the rule, not of the products.
    EXPECT_EQ(check(with(builtInConfig(), [&](json& c) { c["effectiveRules"][0]["eligibleProductIds"] = products; })),
              "invalid_rules");
}

TEST(ReaderConfig, TextLimits) {
    const std::string compact = builtInConfig().dump();
    // Puts spaces before the closing brace until the text has exactly the wanted size. That size
    // must not be below the compact text's, because the unsigned subtraction would wrap to a huge
    // count.
    auto padded = [&](std::size_t size) { return compact.substr(0, compact.size() - 1) + std::string(size - compact.size(), ' ') + "}"; };
    // White space that the configure command drops: the text limit itself decides.
    EXPECT_EQ(validateReaderConfig(padded(readerMaxConfigText), 4, now).error, "");
    EXPECT_EQ(validateReaderConfig(padded(readerMaxConfigText + 1), 4, now).error, "invalid_configuration");

    // Text that the command carries whole: refused once the command would pass its limit.
    // The command adds its envelope (epoch 5 and a 64-digit seed) around the text.
    const std::size_t envelope = std::string(R"({"config":,"epoch":5,"schemaVersion":1,"sourceKeySeed":"","type":"configure"})").size() + 64;
    auto filled = [&](std::size_t size) {
        json c = builtInConfig();
        c["zz"] = "";  // sorts last, so the filler goes inside its quotes
        std::string text = c.dump();
        // The text ends in the closing quote and the brace, so two characters from the end is just
        // inside the quotes of zz. The filler is part of a value and cannot be dropped like white
        // space.
        return text.insert(text.size() - 2, std::string(size - text.size(), 'f'));
    };
    // Proves the helper hits the requested size before the limits below rely on it to the
    // character.
    ASSERT_EQ(filled(1000).size(), 1000u);
    // This size brings the command exactly to its limit and is accepted; one more character is
    // not.
    EXPECT_EQ(validateReaderConfig(filled(readerMaxCommand - envelope), 4, now).error, "");
    EXPECT_EQ(validateReaderConfig(filled(readerMaxCommand - envelope + 1), 4, now).error, "invalid_configuration");
}

// Configuration texts whose shape made strict reading quadratic, read in one pass at the
// largest size a configure command carries: a valid one is taken (its extra member
// ignored), a repeated key refused. At the text limit itself the text is read too, and
// refused because the command around it would be too large.
TEST(ReaderConfig, HostileTextsReadInOnePass) {
    std::string head = builtInConfig().dump();
    head.back() = ',';
    head += R"("x":)";
    const std::size_t envelope =
        std::string(R"({"config":,"epoch":5,"schemaVersion":1,"sourceKeySeed":"","type":"configure"})").size() + 64;
    auto checked = [&](hostileShape shape, std::size_t size) {
        const std::string text = hostileJSON(head, shape, size);
        EXPECT_EQ(text.size(), size);
        readerConfigResult got;
        EXPECT_LT(timeOf([&] { got = validateReaderConfig(text, 4, now); }), hostileReadBound);
        return got.error;
    };
    for (const auto& c : hostileCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checked(c.shape, readerMaxCommand - envelope), hostileShapeIsValid(c.shape) ? "" : "invalid_configuration");
    }
    EXPECT_EQ(checked(hostileShape::emptyObjects, readerMaxConfigText), "invalid_configuration");
}

TEST(ReaderConfig, Freshness) {
    // Fresh means an age from zero up to but not including 30 minutes. A fetch time even 1 ms
    // ahead of the clock is refused.
    struct tc {
        const char* name;
        readerWallTime at;
        bool fresh;
    } cases[] = {
        {"just fetched", fetched, true},
        {"29:59.999 old", fetched + 30min - 1ms, true},
        {"30:00 old", fetched + 30min, false},
        {"1 ms in the future", fetched - 1ms, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readerFetchedAtFresh("2030-04-01T10:00:00Z", c.at), c.fresh) << c.name;
        // The full validation must agree with the helper at the same instants, so neither can
        // drift in how it treats the edges.
        EXPECT_EQ(check(builtInConfig(), 4, c.at).empty(), c.fresh) << c.name;
    }
    // Expired is not the opposite of fresh: a time 1 ms in the future is neither. Such a catalog
    // is refused when it arrives, but one already adopted is not dropped if the clock steps back a
    // little.
    EXPECT_FALSE(readerCatalogExpired("2030-04-01T10:00:00Z", fetched - 1ms)) << "future times do not expire in the tick";
    EXPECT_TRUE(readerCatalogExpired("2030-04-01T10:00:00Z", fetched + 30min));
    EXPECT_TRUE(readerCatalogExpired("garbage", fetched));
}

TEST(ReaderConfig, RFC3339) {
    // Seconds are in UTC after the offset is taken off: 12:30 at +02:30 and 07:00 at -03:00 are
    // both 10:00. Digits past the ninth decimal are cut, so .123456789123 gives 123456789
    // nanoseconds. February 29 exists in 2024 but not in 2023, and the separators, two-digit
    // fields and the zone are all required.
    struct tc {
        const char* text;
        std::optional<std::int64_t> seconds;
        std::int32_t nanos;
    } cases[] = {
        {"2030-04-01T10:00:00Z", 1901268000, 0},
        {"2030-04-01T12:30:00+02:30", 1901268000, 0},
        {"2030-04-01T07:00:00-03:00", 1901268000, 0},
        {"2030-04-01T10:00:00.5Z", 1901268000, 500000000},
        {"2030-04-01T10:00:00.123456789123Z", 1901268000, 123456789},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"2023-02-29T00:00:00Z", std::nullopt, 0},
        {"2030-04-01T10:00:00", std::nullopt, 0},
        {"2030-04-01 10:00:00Z", std::nullopt, 0},
        {"2030-04-01T10:00:00.Z", std::nullopt, 0},
        {"2030-04-01T24:00:00Z", std::nullopt, 0},
        {"2030-04-01T10:00:00+0200", std::nullopt, 0},
        {"2030-04-01T10:00:00Zx", std::nullopt, 0},
        {"2030-4-01T10:00:00Z", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto got = parseRFC3339(c.text);
        // Stops the test on a mismatch, so below this line got and the expected seconds are either
        // both set or both absent.
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->seconds, *c.seconds) << c.text;
            EXPECT_EQ(got->nanoseconds, c.nanos) << c.text;
        }
    }
}

// ---- cues ----

readerConfig adopted() {
    auto r = validateReaderConfig(builtInConfig().dump(), 4, now);
    // An EXPECT and not an ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(r.error, "");
    return r.config;
}

// A cue that fits the adopted configuration, with the same epoch and practice. expiresIn counts
// milliseconds from now, so 0 is a cue that expires at this moment.
readerCue cue(std::vector<std::string> rules, std::int64_t expiresIn = 5000) {
    readerCue c;
    c.Epoch = 5;
    c.PracticeID = 77;
    c.RuleIDs = std::move(rules);
    // Product 999 belongs to neither rule. An accepted cue that still showed it would mean the
    // worker's list had been taken over instead of recomputed.
    c.ProductIDs = {999};
    c.ExpiresAt = readerUnixMilliseconds(now) + expiresIn;
    c.ContextID = "chart:1";
    return c;
}

TEST(ReaderCue, Validation) {
    const readerConfig config = adopted();
    std::vector<std::string> tooMany(27, "blepharitis");
    // Products follow the cue's rule order and keep their first appearance: dry-eye-disease gives
    // 12 and 13, then blepharitis adds 11 and its 12 is skipped, which makes 12, 13, 11. The
    // remaining life must be above 0 and at most 8,000 ms, and the context must have 1 to 128
    // characters.
    struct tc {
        const char* name;
        readerCue cue;
        bool paused;
        std::optional<std::vector<std::int64_t>> products;  // the recomputed products when accepted
    } cases[] = {
        {"products recomputed from its rules", cue({"dry-eye-disease", "blepharitis"}), false,
         std::vector<std::int64_t>{12, 13, 11}},
        {"paused", cue({"blepharitis"}), true, std::nullopt},
        {"expires exactly 8,000 ms ahead", cue({"blepharitis"}, 8000), false, std::vector<std::int64_t>{11, 12}},
        {"expires 8,001 ms ahead", cue({"blepharitis"}, 8001), false, std::nullopt},
        {"expires now", cue({"blepharitis"}, 0), false, std::nullopt},
        {"expires 1 ms ahead", cue({"blepharitis"}, 1), false, std::vector<std::int64_t>{11, 12}},
        {"other epoch", with(cue({"blepharitis"}), [](readerCue& c) { c.Epoch = 4; }), false, std::nullopt},
        {"other practice", with(cue({"blepharitis"}), [](readerCue& c) { c.PracticeID = 78; }), false, std::nullopt},
        {"rule named twice", cue({"blepharitis", "blepharitis"}), false, std::nullopt},
        {"rule not enabled", cue({"macular-amd"}), false, std::nullopt},
        {"no rule", cue({}), false, std::nullopt},
        {"27 rules", cue(tooMany), false, std::nullopt},
        {"context 128 characters", with(cue({"blepharitis"}), [](readerCue& c) { c.ContextID = std::string(128, 'a'); }),
         false, std::vector<std::int64_t>{11, 12}},
        {"context 129 characters", with(cue({"blepharitis"}), [](readerCue& c) { c.ContextID = std::string(129, 'a'); }),
         false, std::nullopt},
        {"context empty", with(cue({"blepharitis"}), [](readerCue& c) { c.ContextID = ""; }), false, std::nullopt},
        {"context with a slash", with(cue({"blepharitis"}), [](readerCue& c) { c.ContextID = "a/b"; }), false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = validateReaderCue(c.paused, now, config, c.cue);
        // Must be fatal: the comparison below reads the expected products, which a refused case
        // does not have.
        ASSERT_EQ(got.has_value(), c.products.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->ProductIDs, *c.products) << c.name;
        }
    }
}

TEST(ReaderCue, RefusedOnceTheLeaseRunsOut) {
    const readerConfig config = adopted();
    readerWallTime late = fetched + 30min;
    readerCue c = cue({"blepharitis"});
    // The cue itself has a second left, so only the 30-minute lease can be what refuses it.
    // Without this line its own expiry, set relative to now, would already have passed.
    c.ExpiresAt = readerUnixMilliseconds(late) + 1000;
    EXPECT_FALSE(validateReaderCue(false, late, config, c));
    // The rule check on its own applies the lease too, not just the full cue validation.
    EXPECT_FALSE(validateReaderRuleEligibility(late, config, c));
}

TEST(ReaderCue, Reason) {
    // The left side is JSON text, so a string needs its inner quotes. Numbers, null, unknown words
    // and even an array holding a valid reason become "none", so a malformed value is replaced and
    // not reported as an error.
    for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
             {R"("covered_window")", "covered_window"}, {R"("processing")", "processing"}, {"42", "none"},
             {R"("busy")", "none"}, {"null", "none"}, {R"(["processing"])", "none"}})
        EXPECT_EQ(readerReason(json::parse(text)), want) << text;
}

}  // namespace
