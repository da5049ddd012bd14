/*
 * Checks how the configuration is put together: defaults, then the settings compiled into a
 * production or staging build, then the sources in order, followed by validation. Most cases are
 * rows of two tables, one for loadConfig and one for the refusals of compiledConfig, and they pass
 * file contents as text without touching the disk. Further tests cover the hosts allowed in live
 * mode, the keys handed to the page, and how fileSource reports a missing or unreadable file. The
 * last test feeds such a source back into loadConfig to join the two halves.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base64.h"

namespace {

constexpr std::string_view productionURL = "https://api.example.test/v1";
constexpr std::string_view stagingURL = "https://api.staging.example.test/v1";
const std::string publishableKey = "sb_publishable_" + std::string(31, 'k');  // 46 characters

std::string compiledText(nlohmann::json overrides = nlohmann::json::object()) {
    // bridgeEnabled and mockLatencyMs differ from the demo defaults (true and 350), so a test can
    // tell that they came from here.
    nlohmann::json doc = {
        {"mode", "live"},
        {"allowLive", true},
        {"apiBaseUrl", productionURL},
        {"supabaseUrl", "https://auth.example.test"},
        {"supabasePublishableKey", publishableKey},
        {"idleTimeoutMinutes", 15},
        {"rememberSignIn", true},
        {"bridgeEnabled", false},
        {"mockLatencyMs", 0},
    };
    // Overrides replace whole top-level values and may add keys, such as closeToTray, that the
    // base document lacks.
    doc.update(overrides);
    return base64Encode(doc.dump());
}

// Build settings outlive the views in buildSettings.
struct testBuild {
    std::string environment, debug, compiled;
    // The result points into this object's strings, so it must not be kept after the object is
    // gone.
    buildSettings settings() const { return {environment, debug, compiled, productionURL, stagingURL}; }
};

// A demo build carries no compiled configuration and starts from the defaults.
testBuild demoBuild() { return {"demo", "false", ""}; }
testBuild productionBuild(nlohmann::json overrides = nlohmann::json::object()) {
    return {"production", "false", compiledText(std::move(overrides))};
}

// The path is only a label that shows up in parse errors and in the applied list; nothing is read
// from it.
configSource file(std::string data) { return {"C:\\Pellora\\config.json", std::move(data)}; }

struct loadCase {
    const char* name;
    testBuild build;
    std::vector<configSource> sources;
    std::string wantError;  // empty: the load succeeds and `check` runs
    // Does nothing by default, so rows that expect an error can leave it out.
    std::function<void(const loadedConfig&)> check = [](const loadedConfig&) {};
};

// Sources are read strictly: an unknown key or a value of the wrong type fails and names the
// source and the field. Keys match in any letter case, null leaves a field as it was, and text
// after the first JSON value is ignored. An integer field takes neither 3.5 nor
// 18446744073709551615, which exceeds a signed 64-bit number.
class loadConfigTest : public testing::TestWithParam<loadCase> {};

TEST_P(loadConfigTest, loads) {
    const auto& c = GetParam();
    auto loaded = loadConfig(c.sources, c.build.settings());
    if (!c.wantError.empty()) {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, c.wantError);
        return;
    }
    ASSERT_TRUE(loaded) << loaded.error().text;
    c.check(*loaded);
}

// In a production build a source may repeat the service fields but not change them. The comparison
// is exact: the API URL with just a slash added at the end is refused.
const std::string mismatchProduction =
    "configuration does not match the production build; use the matching environment installer";

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores. Live mode in a demo build needs allowLive, https URLs with a host for both
// services, and a key; the scheme may be in capitals, the mode may not. The last row pairs a
// broken compiled configuration with an unreadable source and expects the error of the former, so
// the compiled part must be checked first.
INSTANTIATE_TEST_SUITE_P(
    cases, loadConfigTest,
    testing::Values(
        loadCase{"demoDefaults", demoBuild(), {file("")}, "",
                 [](const loadedConfig& l) {
                     EXPECT_EQ(l.cfg.Mode, "mock");
                     EXPECT_EQ(l.cfg.MockLatencyMs, 350);
                     // Times above 0 and up to 240 are kept, so 0.5 and 240 stay as they are,
                     // while 0, -1 and 240.5 fall back to 15 without an error.
                     EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15);
                     EXPECT_TRUE(l.cfg.CloseToTray);
                     EXPECT_TRUE(l.cfg.StartCompact);
                     EXPECT_TRUE(l.cfg.RememberSignIn);
                     EXPECT_TRUE(l.cfg.BridgeEnabled);
                     // Debug mode needs both the key in a source and a build whose debug setting
                     // is "true"; either one alone leaves it off.
                     EXPECT_FALSE(l.cfg.Debug);
                     // A source with empty data counts as absent and is not listed as applied.
                     EXPECT_TRUE(l.applied.empty());
                 }},
        loadCase{"productionTakesCompiledServiceFields", productionBuild(), {file("")}, "",
                 [](const loadedConfig& l) {
                     EXPECT_EQ(l.cfg.Mode, "live");
                     EXPECT_TRUE(l.cfg.AllowLive);
                     EXPECT_EQ(l.cfg.APIBaseURL, productionURL);
                     EXPECT_EQ(l.cfg.SupabaseURL, "https://auth.example.test");
                     EXPECT_EQ(l.cfg.SupabasePublishableKey, publishableKey);
                     // The compiled false and 0 must win over the defaults true and 350.
                     EXPECT_FALSE(l.cfg.BridgeEnabled);
                     EXPECT_EQ(l.cfg.MockLatencyMs, 0);
                     EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15);
                     EXPECT_TRUE(l.cfg.RememberSignIn);
                     // The compiled settings are not listed either; the list names sources only.
                     EXPECT_TRUE(l.applied.empty());
                 }},
        loadCase{"compiledIdleTimeAndSignInHaveNoEffect",
                 productionBuild({{"idleTimeoutMinutes", 30}, {"rememberSignIn", false}, {"closeToTray", false}}),
                 {},
                 "",
                 [](const loadedConfig& l) {
                     // The compiled 30 minutes and the two compiled false values are dropped in
                     // favour of the defaults. Only a source can change these fields in a
                     // production build.
                     EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15);
                     EXPECT_TRUE(l.cfg.RememberSignIn);
                     EXPECT_TRUE(l.cfg.CloseToTray);
                 }},
        loadCase{"productionAdministratorChangesBehaviour", productionBuild(), {file(R"({"closeToTray": false})")}, "",
                 [](const loadedConfig& l) {
                     // The idle time, sign-in and window behaviour are not service fields, so a
                     // source may change this one even in production.
                     EXPECT_FALSE(l.cfg.CloseToTray);
                     EXPECT_THAT(l.applied, testing::ElementsAre("C:\\Pellora\\config.json"));
                 }},
        loadCase{"productionServiceFieldsMayBeRepeated", productionBuild(),
                 {file(R"({"mode":"live","apiBaseUrl":"https://api.example.test/v1","bridgeEnabled":true})")}, "",
                 [](const loadedConfig& l) { EXPECT_TRUE(l.cfg.BridgeEnabled); }},
        loadCase{"productionRefusesMock", productionBuild(), {file(R"({"mode":"mock"})")}, mismatchProduction},
        loadCase{"productionRefusesOtherKey", productionBuild(),
                 {file(R"({"supabasePublishableKey":"sb_publishable_other"})")}, mismatchProduction},
        loadCase{"productionRefusesOtherAPIHost", productionBuild(),
                 {file(R"({"apiBaseUrl":"https://api.example.test/v1/"})")}, mismatchProduction},
        loadCase{"keysIgnoreLetterCase", demoBuild(), {file(R"({"MODE":"mock","CloseToTray":false})")}, "",
                 [](const loadedConfig& l) { EXPECT_FALSE(l.cfg.CloseToTray); }},
        loadCase{"unknownKeyFails", demoBuild(), {file(R"({"theme":"dark"})")},
                 R"(parse C:\Pellora\config.json: unknown field "theme")"},
        loadCase{"textWhereBoolExpected", demoBuild(), {file(R"({"closeToTray":"false"})")},
                 R"(parse C:\Pellora\config.json: cannot decode string into field "closeToTray" of type bool)"},
        loadCase{"fractionWhereIntegerExpected", demoBuild(), {file(R"({"mockLatencyMs":3.5})")},
                 R"(parse C:\Pellora\config.json: cannot decode number 3.5 into field "mockLatencyMs" of type integer)"},
        loadCase{"integerTooLarge", demoBuild(), {file(R"({"mockLatencyMs":18446744073709551615})")},
                 R"(parse C:\Pellora\config.json: cannot decode number 18446744073709551615 into field "mockLatencyMs" of type integer)"},
        loadCase{"notAnObject", demoBuild(), {file(R"(["mode"])")},
                 "parse C:\\Pellora\\config.json: cannot decode array into the configuration object"},
        loadCase{"unreadableFile", demoBuild(), {file("{unreadable")},
                 "parse C:\\Pellora\\config.json: parse error at line 1, column 2: syntax error while parsing object "
                 "key - invalid literal; last read: '{u'; expected string literal"},
        loadCase{"onlyFirstValueIsRead", demoBuild(), {file("{\"startCompact\":false}\n{not json at all")}, "",
                 [](const loadedConfig& l) { EXPECT_FALSE(l.cfg.StartCompact); }},
        loadCase{"nullLeavesField", demoBuild(), {file(R"({"mockLatencyMs":null})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.MockLatencyMs, 350); }},
        loadCase{"idleZeroBecomes15", demoBuild(), {file(R"({"idleTimeoutMinutes":0})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15); }},
        loadCase{"idleNegativeBecomes15", demoBuild(), {file(R"({"idleTimeoutMinutes":-1})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15); }},
        loadCase{"idleAbove240Becomes15", demoBuild(), {file(R"({"idleTimeoutMinutes":240.5})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 15); }},
        loadCase{"idle240Stays", demoBuild(), {file(R"({"idleTimeoutMinutes":240})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 240); }},
        loadCase{"idleHalfMinuteStays", demoBuild(), {file(R"({"idleTimeoutMinutes":0.5})")}, "",
                 [](const loadedConfig& l) { EXPECT_EQ(l.cfg.IdleTimeoutMinutes, 0.5); }},
        loadCase{"debugNeedsDebugBuild", demoBuild(), {file(R"({"debug":true})")}, "",
                 [](const loadedConfig& l) { EXPECT_FALSE(l.cfg.Debug); }},
        loadCase{"debugBuildAllowsDebug", testBuild{"demo", "true", ""}, {file(R"({"debug":true})")}, "",
                 [](const loadedConfig& l) { EXPECT_TRUE(l.cfg.Debug); }},
        loadCase{"sourcesApplyInOrder", demoBuild(),
                 {{"first", R"({"mockLatencyMs":1,"closeToTray":false})"}, {"empty", ""}, {"second", R"({"mockLatencyMs":2})"}},
                 "",
                 [](const loadedConfig& l) {
                     // The second source replaces the 1 of the first, but closeToTray stays false
                     // because the second does not mention it. The empty source between them
                     // leaves no trace in the list.
                     EXPECT_EQ(l.cfg.MockLatencyMs, 2);
                     EXPECT_FALSE(l.cfg.CloseToTray);
                     EXPECT_THAT(l.applied, testing::ElementsAre("first", "second"));
                 }},
        loadCase{"demoMaySwitchToLive", demoBuild(),
                 {file(R"({"mode":"live","allowLive":true,"apiBaseUrl":"HTTPS://api.other.test/v1",
                           "supabaseUrl":"https://auth.other.test","supabasePublishableKey":"k"})")},
                 "", [](const loadedConfig& l) { EXPECT_EQ(l.cfg.Mode, "live"); }},
        loadCase{"liveNeedsAllowLive", demoBuild(), {file(R"({"mode":"live"})")},
                 "config: mode is \"live\" but allowLive is false"},
        loadCase{"liveNeedsHTTPSAPI", demoBuild(),
                 {file(R"({"mode":"live","allowLive":true,"apiBaseUrl":"http://api.other.test/v1",
                           "supabaseUrl":"https://auth.other.test","supabasePublishableKey":"k"})")},
                 "config: apiBaseUrl must be an https URL"},
        loadCase{"liveNeedsAuthHost", demoBuild(),
                 {file(R"({"mode":"live","allowLive":true,"apiBaseUrl":"https://api.other.test/v1",
                           "supabaseUrl":"https:///nohost","supabasePublishableKey":"k"})")},
                 "config: supabaseUrl must be an https URL"},
        loadCase{"liveNeedsKey", demoBuild(),
                 {file(R"({"mode":"live","allowLive":true,"apiBaseUrl":"https://api.other.test/v1",
                           "supabaseUrl":"https://auth.other.test"})")},
                 "config: supabasePublishableKey is required in live mode"},
        loadCase{"modeIsCaseSensitive", demoBuild(), {file(R"({"mode":"Live\n"})")}, "config: unknown mode \"Live\\n\""},
        loadCase{"brokenCompiledStopsBeforeSources", testBuild{"production", "false", "not base64!"}, {file("{unreadable")},
                 "invalid compiled configuration"}),
    [](const auto& p) { return std::string(p.param.name); });

// A build whose compiled configuration must be refused, with the exact error text.
struct compiledCase {
    const char* name;
    testBuild build;
    std::string wantError;
};

class compiledConfigTest : public testing::TestWithParam<compiledCase> {};

TEST_P(compiledConfigTest, refusesWhatDoesNotBelongToTheBuild) {
    auto compiled = compiledConfig(GetParam().build.settings());
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().text, GetParam().wantError);
}

// The error tells which stage refused. An environment other than production or staging fails
// first, then text that is not Base64, not JSON, not an object or of a wrong type; "e30" is three
// characters, while padded Base64 comes in groups of four. Next come a mode, allowLive or API URL
// that does not fit the build, as when a staging build carries the production URL. General
// validation, with its "config:" prefix, comes last.
INSTANTIATE_TEST_SUITE_P(
    cases, compiledConfigTest,
    testing::Values(
        compiledCase{"demoIsNoLiveBuild", testBuild{"demo", "false", compiledText()}, "invalid live build environment"},
        compiledCase{"unknownEnvironment", testBuild{"qa", "false", compiledText()}, "invalid live build environment"},
        compiledCase{"badBase64", testBuild{"production", "false", "e30"}, "invalid compiled configuration"},
        compiledCase{"notJSON", testBuild{"production", "false", base64Encode("{")}, "invalid compiled configuration"},
        compiledCase{"notAnObject", testBuild{"production", "false", base64Encode("[]")}, "invalid compiled configuration"},
        compiledCase{"wrongType", productionBuild({{"allowLive", "yes"}}), "invalid compiled configuration"},
        compiledCase{"notLive", productionBuild({{"mode", "mock"}}), "compiled environment mismatch"},
        compiledCase{"liveNotAllowed", productionBuild({{"allowLive", false}}), "compiled environment mismatch"},
        compiledCase{"otherEnvironmentsURL", testBuild{"staging", "false", compiledText()}, "compiled environment mismatch"},
        compiledCase{"invalidAuthURL", productionBuild({{"supabaseUrl", "ftp://auth.example.test"}}),
                     "config: supabaseUrl must be an https URL"}),
    [](const auto& p) { return std::string(p.param.name); });

// The compiled configuration is read more loosely than a source: the unknown "theme" is no error.
// Absent keys become false or 0 instead of the usual defaults true and 350.
TEST(compiledConfigTest, ignoresUnknownKeysAndLeavesAbsentOnesZero) {
    testBuild staging{"staging", "false",
                      base64Encode(R"({"mode":"live","allowLive":true,"apiBaseUrl":"https://api.staging.example.test/v1",
                                      "supabaseUrl":"https://auth.example.test","supabasePublishableKey":"k","theme":1})")};
    auto compiled = compiledConfig(staging.settings());
    ASSERT_TRUE(compiled) << compiled.error().text;
    EXPECT_FALSE(compiled->CloseToTray);
    EXPECT_EQ(compiled->MockLatencyMs, 0);
    EXPECT_EQ(compiled->IdleTimeoutMinutes, 15);  // validated: zero becomes the default
}

TEST(allowedHostsTest, liveHostsInLowerCaseWithPort) {
    Config live;
    live.Mode = "live";
    live.APIBaseURL = "https://API.Example.test:8443/v1";
    live.SupabaseURL = "https://auth.example.test";
    // The API host comes first. Letter case is folded and the port is kept, so the same host on
    // another port is a different entry.
    EXPECT_THAT(allowedHosts(live), testing::ElementsAre("api.example.test:8443", "auth.example.test"));

    live.SupabaseURL = "::not a url";
    // A URL that cannot be parsed is left out and does not spoil the other entry.
    EXPECT_THAT(allowedHosts(live), testing::ElementsAre("api.example.test:8443"));

    // The copy still has a usable API URL, so the empty result must come from the mode alone.
    Config mock = live;
    mock.Mode = "mock";
    EXPECT_TRUE(allowedHosts(mock).empty());
}

TEST(configForPageTest, passesPageKeysOnly) {
    // A default Config holds the values expected below; the environment comes from the second
    // argument.
    Config cfg;
    auto page = configForPage(cfg, "demo");
    EXPECT_EQ(page["environment"], "demo");
    EXPECT_EQ(page["mockLatencyMs"], 350);
    EXPECT_EQ(page["idleTimeoutMinutes"], 15.0);
    // Settings for the window and for debugging are kept from the page.
    EXPECT_FALSE(page.contains("closeToTray"));
    EXPECT_FALSE(page.contains("startCompact"));
    EXPECT_FALSE(page.contains("debug"));
}

}  // namespace

#include "files.h"
#include "test_folder.h"

namespace {

// Walks one path through its possible states. No file and an empty file look the same to the
// caller, while a path that exists but cannot be read must not pass for absent.
TEST(fileSourceTest, absentEmptyAndUnreadableFiles) {
    testFolder folder;
    std::string path = folder.file("config.json");

    EXPECT_EQ(fileSource(path).Data, "");  // no file: absent

    ASSERT_TRUE(writeWholeFile(path, ""));
    EXPECT_EQ(fileSource(path).Data, "");  // empty file: absent as well

    ASSERT_TRUE(writeWholeFile(path, R"({"mode":"mock"})"));
    EXPECT_EQ(fileSource(path).Data, R"({"mode":"mock"})");
    EXPECT_EQ(fileSource(path).Name, path);

    // A directory in the file's place makes reading fail without changing any access rights.
    std::filesystem::remove(fsPath(path));
    std::filesystem::create_directory(fsPath(path));  // exists but cannot be read as a file
    auto unreadable = fileSource(path);
    // The data is deliberately broken JSON, so loadConfig stops with an error instead of quietly
    // going on with the defaults.
    EXPECT_EQ(unreadable.Data, "{unreadable");
    auto loaded = loadConfig({unreadable}, buildSettings{"demo", "false", "", "", ""});
    ASSERT_FALSE(loaded);
    // The opening brace parses and the "u" after it does not, hence column 2. Only the start of
    // the text is compared here; the full wording is checked in the unreadableFile row.
    EXPECT_TRUE(loaded.error().text.starts_with("parse " + path + ": parse error at line 1, column 2")) << loaded.error().text;
}

}  // namespace
