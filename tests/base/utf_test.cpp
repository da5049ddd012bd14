#include <gtest/gtest.h>

#include "utf.h"

TEST(validUTF8Test, invalidSequencesBecomeReplacementCharacters) {
    struct textCase {
        const char* name;
        std::string in;
        std::string want;
    };
    const std::string r = "\xEF\xBF\xBD";
    const textCase cases[] = {
        {"valid text kept", "caf\xC3\xA9 \xF0\x9F\x91\x93", "caf\xC3\xA9 \xF0\x9F\x91\x93"},
        {"stray byte", "ab\xFF" "c", "ab" + r + "c"},
        {"sequence cut short, next character kept", "\xE2\x82" "x", r + "x"},
        {"cut at the end", "ok\xC3", "ok" + r},
        {"overlong slash", "\xC0\xAF", r},
        {"encoded surrogate", "\xED\xA0\x80", r},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validUTF8(c.in), c.want);
    }
}
