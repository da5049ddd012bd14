/*
 * Feeds hand-built JSON through the reader's web-side checks and compares the outcome with tables
 * of expected results. Two builders produce a valid definition and a valid snapshot, and the rows
 * change a copy so that the verdict can be traced to that change. A snapshot passes two stages,
 * decoding and then validation, and the first table tells them apart. Clauses, origins and the
 * comparison of a snapshot's source with the service are checked by calling their functions
 * directly.
 */
#include "reader_web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "reader_scan.h"

namespace {

using nlohmann::json;

// A definition that passes validation as it stands, so a row that changes one member puts that
// member alone to the test. The id is a parameter because ids have to differ within one snapshot.
json definition(std::string id = "dry-eye") {
    // Brace depth decides the JSON shape here: a list of pairs that each begin with a string
    // becomes an object, other lists become arrays. The extra pair of braces around the clause
    // makes "clauses" a list holding one object instead of the object itself.
    return {{"id", std::move(id)},
            {"conditionBucket", "Dry eye"},
            {"productFamilyKeys", {"tear-support", "organic-tears"}},
            {"priority", 2},
            {"clauses", {{{"mode", "icd_prefix"}, {"code", "H04.12"}}}}};
}

// Wraps the definitions in a record whose other members are valid. The argument has to be a JSON
// list, since an object in its place already fails to decode.
json snapshot(json definitions = json::array({definition()})) {
    return {{"source", "https://auth.pellora.example"},
            {"environment", "staging"},
            {"revision", 1},
            {"definitions", std::move(definitions)}};
}

// Takes the value by copy and hands the change a reference to that copy, so one expression yields
// an altered record and the caller's own value stays as it was.
template <class F>
json with(json value, F&& change) {
    change(value);
    return value;
}

// The snapshot's verdict: "decode" when it does not even decode, "" when valid.
std::string verdict(const json& s) {
    // Decoding comes first because validation needs a decoded record to point to. The word
    // "decode" is made up here and keeps a failed decode distinct from the validator's own error
    // codes.
    auto decoded = decodeReaderMatchingSnapshot(s);
    if (!decoded) return "decode";
    return validateReaderMatchingSnapshot(&*decoded).error;
}

// Builds n letters that take two bytes each. With 160 of them the text is 320 bytes long and still
// has to pass, which shows that the bucket limit counts characters and not bytes.
std::string accented(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";  // é
    return s;
}

// Separates the two stages. An unknown key or a value of the wrong JSON type fails to decode,
// whereas a null or missing definitions list decodes and is refused by validation. The revision
// must lie between 1 and 2147483647; one more still decodes, so the decoded number has to be wider
// than 31 bits for the range check to see it.
TEST(ReaderSnapshot, Record) {
    const std::string bad = "invalid_matching_rules";
    struct tc {
        const char* name;
        json snapshot;
        std::string want;
    } cases[] = {
        {"valid", snapshot(), ""},
        {"extra key notes", with(snapshot(), [](json& s) { s["notes"] = "x"; }), "decode"},
        {"revision as text", with(snapshot(), [](json& s) { s["revision"] = "1"; }), "decode"},
        {"revision 0", with(snapshot(), [](json& s) { s["revision"] = 0; }), bad},
        {"revision 1", with(snapshot(), [](json& s) { s["revision"] = 1; }), ""},
        {"revision 2^31-1", with(snapshot(), [](json& s) { s["revision"] = 2147483647; }), ""},
        {"revision 2^31", with(snapshot(), [](json& s) { s["revision"] = 2147483648; }), bad},
        {"environment demo", with(snapshot(), [](json& s) { s["environment"] = "demo"; }), bad},
        {"environment production", with(snapshot(), [](json& s) { s["environment"] = "production"; }), ""},
        {"definitions empty", snapshot(json::array()), ""},
        {"definitions null", with(snapshot(), [](json& s) { s["definitions"] = nullptr; }), bad},
        {"definitions missing", with(snapshot(), [](json& s) { s.erase("definitions"); }), bad},
        {"definitions not a list", with(snapshot(), [](json& s) { s["definitions"] = json::object(); }), "decode"},
        {"source with a path", with(snapshot(), [](json& s) { s["source"] = "https://auth.pellora.example/v1"; }), bad},
        {"not an object", json::array(), "decode"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.snapshot), c.want) << c.name;

    // The ids d0 to d127 are distinct because a repeated id would be refused for its own reason
    // and hide the limit of 128 definitions.
    std::vector<json> many;
    for (int i = 0; i < 128; ++i) many.push_back(definition("d" + std::to_string(i)));
    auto full = decodeReaderMatchingSnapshot(snapshot(many));
    auto result = validateReaderMatchingSnapshot(&*full);
    EXPECT_EQ(result.error, "");
    // The result carries one id for each accepted definition, so the count shows that none was
    // dropped on the way.
    EXPECT_EQ(result.ids.size(), 128u);
    // Adding d128 makes 129 definitions, one past the limit, and with a fresh id the count is the
    // sole thing wrong.
    many.push_back(definition("d128"));
    EXPECT_EQ(verdict(snapshot(many)), bad) << "129 definitions";
    // A null pointer stands for having no snapshot and gets the same error code as a bad one, so
    // callers may pass it without a check of their own.
    EXPECT_EQ(validateReaderMatchingSnapshot(nullptr).error, bad);
}

// These rows record acceptance or refusal without saying which stage refused. Ids are lower-case
// words joined by single dashes, up to 64 characters. Priority has to be an integer, so 2.0 is
// refused although its value is in range. Optional keys may be left out, but a present null, as
// for familyHistory, is refused.
TEST(ReaderSnapshot, Definitions) {
    auto def = [](auto change) { return with(definition(), change); };
    struct tc {
        const char* name;
        json definition;
        bool valid;
    } cases[] = {
        {"valid", definition(), true},
        {"all optional keys", def([](json& d) {
             d["allowedSources"] = {"structured_icd", "visible_block"};
             d["genericRisk"] = "broad";
             d["familyHistory"] = false;
         }),
         true},
        {"unknown key", def([](json& d) { d["label"] = "x"; }), false},
        {"priority missing", def([](json& d) { d.erase("priority"); }), false},
        {"id dry-eye", definition("dry-eye"), true},
        {"id Dry-eye", definition("Dry-eye"), false},
        {"id dry--eye", definition("dry--eye"), false},
        {"id -dry", definition("-dry"), false},
        {"id dry-", definition("dry-"), false},
        {"id 64 characters", definition(std::string(64, 'a')), true},
        {"id 65 characters", definition(std::string(65, 'a')), false},
        {"id a number", def([](json& d) { d["id"] = 7; }), false},
        {"bucket of three spaces", def([](json& d) { d["conditionBucket"] = "   "; }), false},
        {"bucket of Unicode spaces", def([](json& d) { d["conditionBucket"] = "\xE3\x80\x80\xC2\xA0"; }), false},
        {"bucket of 160 accented letters", def([](json& d) { d["conditionBucket"] = accented(160); }), true},
        {"bucket of 161 accented letters", def([](json& d) { d["conditionBucket"] = accented(161); }), false},
        {"bucket null", def([](json& d) { d["conditionBucket"] = nullptr; }), false},
        {"family unknown", def([](json& d) { d["productFamilyKeys"] = {"tear-support", "eye-drops"}; }), false},
        {"family repeated", def([](json& d) { d["productFamilyKeys"] = {"tear-support", "tear-support"}; }), false},
        {"families empty", def([](json& d) { d["productFamilyKeys"] = json::array(); }), false},
        {"families null", def([](json& d) { d["productFamilyKeys"] = nullptr; }), false},
        {"priority 2.0", def([](json& d) { d["priority"] = 2.0; }), false},
        {"priority null", def([](json& d) { d["priority"] = nullptr; }), false},
        {"priority 3", def([](json& d) { d["priority"] = 3; }), true},
        {"priority 4", def([](json& d) { d["priority"] = 4; }), false},
        {"no clause", def([](json& d) { d["clauses"] = json::array(); }), false},
        {"familyHistory null", def([](json& d) { d["familyHistory"] = nullptr; }), false},
        {"allowedSources 7 entries", def([](json& d) {
             // Six different source names are used and the seventh entry repeats the first, so
             // this row breaks both a length of six and the absence of repeats.
             d["allowedSources"] = {"structured_icd", "structured_diagnosis", "clinical_control", "clinical_table",
                                    "clinical_labeled", "visible_block", "structured_icd"};
         }),
         false},
        {"allowedSources unknown", def([](json& d) { d["allowedSources"] = {"ocr"}; }), false},
        {"genericRisk other", def([](json& d) { d["genericRisk"] = "narrow"; }), false},
    };
    // The definition under test is the only one in its snapshot, and an empty verdict counts as
    // valid.
    for (const auto& c : cases) EXPECT_EQ(verdict(snapshot({c.definition})).empty(), c.valid) << c.name;

    // Each definition is fine alone, so the refusal can come only from comparing the two ids.
    EXPECT_FALSE(verdict(snapshot({definition("a"), definition("a")})).empty()) << "repeated id";
    // The 32 clauses are identical and still pass, so the limit concerns their number and, unlike
    // ids or product families, repeats are allowed.
    std::vector<json> clauses(32, {{"mode", "icd_exact"}, {"code", "E60"}});
    EXPECT_EQ(verdict(snapshot({def([&](json& d) { d["clauses"] = clauses; })})), "");
    // The lambda below captures the vector by reference, so the same expression now builds a
    // definition with 33 clauses.
    clauses.push_back(clauses[0]);
    EXPECT_NE(verdict(snapshot({def([&](json& d) { d["clauses"] = clauses; })})), "") << "33 clauses";
}

// Each mode has its own set of keys, and a key that belongs to another mode is refused, such as
// "minimum" in all_terms. A code may have up to four characters after the dot: H35.3123 passes and
// H35.31234 does not, nor does H35. with nothing after it. Terms need a letter or digit in the
// Unicode sense, so a lone dash fails while Devanagari digits pass.
TEST(ReaderSnapshot, Clauses) {
    // Distinct terms t0 to t31, since a repeated term is refused by itself. The second list adds
    // t32 to step just over the limit.
    std::vector<std::string> thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo.push_back("t" + std::to_string(i));
    std::vector<std::string> thirtyThree = thirtyTwo;
    thirtyThree.push_back("t32");
    struct tc {
        const char* name;
        json clause;
        bool valid;
    } cases[] = {
        {"icd_prefix H35.3", {{"mode", "icd_prefix"}, {"code", "H35.3"}}, true},
        {"icd_exact E60", {{"mode", "icd_exact"}, {"code", "E60"}}, true},
        {"icd_exact H35.3123", {{"mode", "icd_exact"}, {"code", "H35.3123"}}, true},
        {"icd_prefix H35.31234", {{"mode", "icd_prefix"}, {"code", "H35.31234"}}, false},
        {"icd_prefix 35.3", {{"mode", "icd_prefix"}, {"code", "35.3"}}, false},
        {"icd_prefix H35.", {{"mode", "icd_prefix"}, {"code", "H35."}}, false},
        {"icd with extra key", {{"mode", "icd_exact"}, {"code", "E60"}, {"variants", {"x"}}}, false},
        {"phrase", {{"mode", "phrase"}, {"variants", {"dry eye"}}}, true},
        {"phrase uppercaseDiagnosisLabel true", {{"mode", "phrase"}, {"variants", {"AMD"}}, {"uppercaseDiagnosisLabel", true}},
         true},
        {"phrase uppercaseDiagnosisLabel false",
         {{"mode", "phrase"}, {"variants", {"AMD"}}, {"uppercaseDiagnosisLabel", false}}, false},
        {"phrase typoTolerance null", {{"mode", "phrase"}, {"variants", {"AMD"}}, {"typoTolerance", nullptr}}, false},
        {"phrase typoTolerance false", {{"mode", "phrase"}, {"variants", {"AMD"}}, {"typoTolerance", false}}, true},
        {"term of a dash only", {{"mode", "phrase"}, {"variants", {"-"}}}, false},
        {"term of one accented letter", {{"mode", "phrase"}, {"variants", {"\xC3\xA9"}}}, true},
        {"term of Devanagari digits", {{"mode", "phrase"}, {"variants", {"\xE0\xA5\xA7\xE0\xA5\xA8"}}}, true},
        {"term repeated", {{"mode", "phrase"}, {"variants", {"dry", "dry"}}}, false},
        {"32 terms", {{"mode", "phrase"}, {"variants", thirtyTwo}}, true},
        {"33 terms", {{"mode", "phrase"}, {"variants", thirtyThree}}, false},
        {"all_terms", {{"mode", "all_terms"}, {"terms", {"screen time", "eye"}}, {"withinTokens", 64}}, true},
        {"all_terms withinTokens 65", {{"mode", "all_terms"}, {"terms", {"eye"}}, {"withinTokens", 65}}, false},
        {"all_terms with minimum", {{"mode", "all_terms"}, {"terms", {"eye"}}, {"withinTokens", 3}, {"minimum", 1}}, false},
        {"any_terms minimum 3 of 3",
         {{"mode", "any_terms"}, {"terms", {"a", "b", "c"}}, {"withinTokens", 20}, {"minimum", 3}}, true},
        {"any_terms minimum 4 of 3",
         {{"mode", "any_terms"}, {"terms", {"a", "b", "c"}}, {"withinTokens", 20}, {"minimum", 4}}, false},
        {"any_terms minimum 0", {{"mode", "any_terms"}, {"terms", {"a"}}, {"withinTokens", 20}, {"minimum", 0}}, false},
        {"any_terms without minimum", {{"mode", "any_terms"}, {"terms", {"a"}}, {"withinTokens", 20}}, false},
        {"unknown mode", {{"mode", "regex"}, {"code", "E60"}}, false},
        {"mode not a text", {{"mode", 1}, {"code", "E60"}}, false},
        {"not an object", json::array({"icd_exact"}), false},
    };
    // Clauses are checked one at a time without a snapshot around them, so the rows for any_terms
    // show its own rule: the minimum runs from 1 to the number of terms, 3 of 3 being the largest
    // accepted here.
    for (const auto& c : cases) EXPECT_EQ(readerWebClause(c.clause), c.valid) << c.name;
}

// An accepted text comes back as written except for one trailing slash, which is dropped; even an
// upper-case scheme is kept. Anything after the host and port is refused, including a bare
// question mark or hash sign. A port has to be present after a colon and in range, so 99999 fails.
TEST(ReaderSnapshot, Origin) {
    struct tc {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"https://auth.pellora.example", "https://auth.pellora.example"},
        {"https://auth.pellora.example/", "https://auth.pellora.example"},
        {"https://auth.pellora.example:8443", "https://auth.pellora.example:8443"},
        {"HTTPS://auth.pellora.example", "HTTPS://auth.pellora.example"},
        {"https://[::1]:443/", "https://[::1]:443"},
        {"http://auth.pellora.example", std::nullopt},
        {"https://auth.pellora.example/v1", std::nullopt},
        {"https://auth.pellora.example//", std::nullopt},
        {"https://auth.pellora.example?", std::nullopt},
        {"https://auth.pellora.example/?a=1", std::nullopt},
        {"https://auth.pellora.example#", std::nullopt},
        {"https://user@auth.pellora.example", std::nullopt},
        {"https://", std::nullopt},
        {"https:auth.pellora.example", std::nullopt},
        {"https://auth.pellora.example:", std::nullopt},
        {"https://auth.pellora.example:99999", std::nullopt},
        {"https://auth pellora.example", std::nullopt},
        {"https://auth.pellora.example\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readerMatchingOrigin(c.text), c.want) << c.text;
    std::string longest = "https://" + std::string(2048 - 8, 'a');
    EXPECT_TRUE(readerMatchingOrigin(longest));
    EXPECT_FALSE(readerMatchingOrigin(longest + "a"));
}

// Compares the snapshot's source and environment with those of the running build. Both addresses
// may end in a slash, but the host must match letter for letter, and a source that is no plain
// origin is refused even when its host is right.
TEST(ReaderSnapshot, SourceCheck) {
    // Builds a schema 2 configuration whose snapshot has an empty definitions list, because this
    // check concerns the origin and environment and not the rules.
    auto config = [](std::string source, std::string environment) {
        readerConfig c;
        c.SchemaVersion = 2;
        c.MatchingRules = readerMatchingSnapshot{std::move(source), std::move(environment), 1, std::vector<json>{}};
        return c;
    };
    const std::string service = "https://auth.pellora.example";
    const std::string refused = "invalid_matching_source";
    // Schema 1 carries no snapshot to compare, so its row passes even with a service that is no
    // URL. Schema 2 without a snapshot is refused instead of being taken as built-in rules.
    readerConfig builtIn;
    builtIn.SchemaVersion = 1;
    readerConfig missing;
    missing.SchemaVersion = 2;
    struct tc {
        const char* name;
        readerConfig config;
        std::string service;
        std::string environment;
        std::string want;
    } cases[] = {
        {"same origin and environment", config(service, "staging"), service, "staging", ""},
        {"source with a trailing slash", config(service + "/", "staging"), service, "staging", ""},
        {"service with a trailing slash", config(service, "staging"), service + "/", "staging", ""},
        {"host in other letter case", config("https://Auth.pellora.example", "staging"), service, "staging", refused},
        {"source with a query", config(service + "?x", "staging"), service, "staging", refused},
        {"source with a fragment", config(service + "#x", "staging"), service, "staging", refused},
        {"source with a path", config(service + "/auth", "staging"), service, "staging", refused},
        {"staging build, production snapshot", config(service, "production"), service, "staging", refused},
        {"demo build", config(service, "staging"), service, "demo", refused},
        {"schema 2 without snapshot", missing, service, "staging", refused},
        {"schema 1 not checked", builtIn, "not a url", "demo", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateReaderMatchingSource(c.service, c.environment, c.config), c.want) << c.name;
}

}  // namespace
