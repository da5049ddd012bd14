#include "format.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "utf.h"

TEST(formatTest, verbs) {
    struct {
        std::string got, want;
    } cases[] = {
        {fmt("%s %d", "a", 42), "a 42"},
        {fmt("%v|%v|%v", 15.0, 0.5, true), "15|0.5|true"},
        {fmt("%q", "live\"x\n"), "\"live\\\"x\\n\""},
        {fmt("%x", 255), "ff"},
        {fmt("[%-5s]", "INFO"), "[INFO ]"},
        {fmt("[%-5s]", "ERROR"), "[ERROR]"},
        {fmt("100%%"), "100%"},
        {fmt("%s and %s", "one"), "one and %!s(MISSING)"},
        {fmt("parse %s: %w", "x.json", error{"bad"}), "parse x.json: bad"},
        {fmt("%t", false), "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(utfTest, roundTripsNonAsciiAndSurrogatePairs) {
    std::string text = "Caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x91\x81";  // é, …, an eye (outside the BMP)
    std::u16string wide = utf16(text);
    EXPECT_EQ(wide, u"Caf\u00e9 \u2026 \U0001F441");
    EXPECT_EQ(utf8(wide), text);
}

TEST(utfTest, invalidInputBecomesReplacementCharacter) {
    EXPECT_EQ(utf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf16("\xc0\xaf"), u"\uFFFD");  // overlong
    EXPECT_EQ(utf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(environmentTest, suffixAndFolders) {
    EXPECT_EQ(environmentSuffix("demo"), "");
    EXPECT_EQ(environmentSuffix("production"), "-production");
    auto noRoaming = resolveDirs([](std::string_view) { return std::string(); }, "demo");
    ASSERT_FALSE(noRoaming);
    EXPECT_EQ(noRoaming.error().text, "%AppData% is not defined");
    auto noLocal = resolveDirs([](std::string_view n) { return n == "AppData" ? std::string("/tmp") : std::string(); }, "demo");
    ASSERT_FALSE(noLocal);
    EXPECT_EQ(noLocal.error().text, "%LocalAppData% is not defined");
}
