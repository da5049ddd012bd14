#include "text.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkerText, NormalisesLikeThePage) {
    // Expected values are what the page's normalize() gives for the same ASCII text.
    struct row {
        const char* text;
        const char* normalized;
    };
    for (const auto& r : std::initializer_list<row>{
             {"Meso-Z", "meso z"},
             {"  Dry   Eye  ", "dry eye"},
             {"s/p LASIK (2019)", "s p lasik 2019"},
             {"H35.31 -- Nonexudative AMD", "h35 31 nonexudative amd"},
             {"...", ""},
             {"A1c: 7.2%", "a1c 7 2"},
         })
        EXPECT_EQ(normalizedText(r.text), r.normalized) << r.text;
}

TEST(WorkerText, FoldsDecomposesAndDropsMarks) {
    struct row {
        const char* text;
        const char* normalized;
    };
    for (const auto& r : std::initializer_list<row>{
             {"Kératite SÈCHE", "keratite seche"},
             {"Meso-Z\u00AE", "meso z"},             // the registered sign is no letter
             {"\uFB01ltered", "filtered"},           // ligature fi
             {"Stra\u00DFe", "strasse"},             // full case folding
             {"\u2460 drusen", "1 drusen"},          // circled digit
             {"\uFF28\uFF13\uFF15", "h35"},          // full-width letters and digits
             {"e\u0301", "e"},                       // a combining acute accent
             {"\xC3\x28oops", "oops"},               // an invalid byte separates
             {"\uD55C\uAE00", "\u1112\u1161\u11AB\u1100\u1173\u11AF"},  // Hangul syllables decompose
         })
        EXPECT_EQ(normalizedText(r.text), r.normalized) << r.text;
}

TEST(WorkerText, TokensKeepTheirPlaceAndLetterCase) {
    auto tokens = textTokens("DES ou, É-Dry 35");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].begin, 0u);
    EXPECT_EQ(tokens[0].end, 3u);
    EXPECT_TRUE(tokens[0].upperCase);
    EXPECT_FALSE(tokens[1].upperCase);
    EXPECT_EQ(tokens[2].folded, U"e");
    EXPECT_TRUE(tokens[2].upperCase);  // "É" as written
    EXPECT_EQ(tokens[2].end - tokens[2].begin, 2u);
    EXPECT_FALSE(tokens[3].upperCase);
    EXPECT_FALSE(tokens[4].upperCase);  // digits only: no letter
}

TEST(WorkerText, OneEditAtMost) {
    struct row {
        std::u32string a;
        std::u32string b;
        bool within;
    };
    for (const auto& r : std::initializer_list<row>{
             {U"drusen", U"drusen", true},
             {U"drusen", U"drussen", true},   // insertion
             {U"drusen", U"drsen", true},     // deletion
             {U"drusen", U"drasen", true},    // substitution
             {U"drusen", U"durSen", false},   // two substitutions
             {U"drusen", U"dursen", true},    // adjacent swap
             {U"drusen", U"rdusne", false},   // two swaps
             {U"drusen", U"drusenxx", false}, // two insertions
             {U"drusen", U"drusne", true},    // swap at the end
             {U"", U"a", true},
         })
        EXPECT_EQ(withinOneEdit(r.a, r.b), r.within) << utf8Of(r.a) << " / " << utf8Of(r.b);
    EXPECT_TRUE(typoTolerable(U"tears"));
    EXPECT_FALSE(typoTolerable(U"tear"));
    EXPECT_FALSE(typoTolerable(U"h3531"));
}

TEST(WorkerText, IcdKeys) {
    struct row {
        const char* code;
        const char* key;  // nullptr: not a code
    };
    for (const auto& r : std::initializer_list<row>{
             {"H35.31", "H3531"}, {"h35.31", "H3531"}, {"H3531", "H3531"}, {"E60", "E60"},
             {"Z83.518", "Z83518"}, {"H35.3112", "H353112"}, {"H35.31123", nullptr}, {"35.3", nullptr},
             {"H35.", nullptr}, {"H3.5", nullptr}, {"H35.3.1", nullptr}, {"HH5.3", nullptr}, {"", nullptr},
         }) {
        auto key = icdKey(r.code);
        if (r.key) {
            ASSERT_TRUE(key) << r.code;
            EXPECT_EQ(*key, r.key);
        } else {
            EXPECT_FALSE(key) << r.code;
        }
    }
}

TEST(WorkerText, CodesInText) {
    struct row {
        const char* text;
        std::vector<std::string> keys;
    };
    for (const auto& r : std::initializer_list<row>{
             {"H35.31 Nonexudative AMD", {"H3531"}},
             {"Dx: H3531, E11.9.", {"H3531", "E119"}},
             {"E60. Zinc", {"E60"}},          // a sentence's dot is no part of the code
             {"H35. 31", {"H35"}},            // a dot followed by a space joins nothing
             {"H35.31234", {"H35"}},          // five after the dot is no code; "31234" is none either
             {"VA 20/20, IOP 15", {}},
             {"Z83.518 FHx", {"Z83518"}},
         }) {
        std::string_view text = r.text;
        std::vector<std::string> keys;
        for (const auto& m : icdMentions(text, textTokens(text))) keys.push_back(m.key);
        EXPECT_EQ(keys, r.keys) << r.text;
    }
}

}  // namespace
