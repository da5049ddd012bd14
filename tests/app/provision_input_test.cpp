/*
 * Feeds the key reader from strings in memory and checks which inputs yield a key and which an
 * error. readerOf plays the part of a pipe, with a chosen chunk size and point of failure, and
 * returns 0 bytes once the input is used up. Key and error text share one expected field, told
 * apart by `ok`.
 */
#include "provision_input.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Hands out the input in chunks of at most `chunk` bytes; fails when asked past `failAt`.
byteReader readerOf(std::string input, std::size_t chunk = 4096, std::size_t failAt = std::string::npos) {
    // Copies of the reader share this position, so a copy carries on where the other stopped, and
    // a reader is spent after one full reading.
    auto pos = std::make_shared<std::size_t>(0);
    return [=](char* buffer, std::size_t n) -> result<std::size_t> {
        // Looked at only when a call begins: with chunk 2 and failAt 2, "abc" first yields "ab"
        // and the next call fails.
        if (*pos >= failAt) return fail("broken pipe");
        std::size_t take = std::min({n, chunk, input.size() - *pos});
        std::copy_n(input.data() + *pos, take, buffer);
        *pos += take;
        return take;
    };
}

struct provisionCase {
    const char* name;
    byteReader reader;
    std::string want;  // the key, or the error text
    bool ok;
};

class readProvisionKeyTest : public testing::TestWithParam<provisionCase> {};

TEST_P(readProvisionKeyTest, reads) {
    auto key = readProvisionKey(GetParam().reader);
    ASSERT_EQ(bool(key), GetParam().ok) << (key ? *key : key.error().text);
    EXPECT_EQ(key ? *key : key.error().text, GetParam().want);
}

// The limit of 8192 bytes is inclusive. Blanks and line breaks at the ends are trimmed before the
// one-line rule applies, so "abc\n" passes and "abc\rdef" doesn't. The NUL case gives its length
// of 7, since a string built from the bare literal would end at the NUL. When reading fails, the
// part already received is not returned as a key.
INSTANTIATE_TEST_SUITE_P(
    cases, readProvisionKeyTest,
    testing::Values(
        provisionCase{"lineBreakTrimmed", readerOf("abc\n"), "abc", true},
        provisionCase{"windowsLineBreakAndBlanksTrimmed", readerOf("  abc\r\n"), "abc", true},
        provisionCase{"arrivesInPieces", readerOf("key-" + std::string(100, 'z') + "\n", 3), "key-" + std::string(100, 'z'), true},
        provisionCase{"exactly8192Bytes", readerOf(std::string(8192, 'k')), std::string(8192, 'k'), true},
        provisionCase{"8193BytesTooLarge", readerOf(std::string(8193, 'k')), "API key input too large", false},
        provisionCase{"muchLargerInput", readerOf(std::string(100000, 'k'), 1000), "API key input too large", false},
        provisionCase{"twoLines", readerOf("abc\ndef\n"), "API key must be one non-empty line", false},
        provisionCase{"carriageReturnInside", readerOf("abc\rdef"), "API key must be one non-empty line", false},
        provisionCase{"nulInside", readerOf(std::string("abc\0def", 7)), "API key must be one non-empty line", false},
        provisionCase{"onlyBlanks", readerOf(" \r\n\t "), "API key must be one non-empty line", false},
        provisionCase{"nothing", readerOf(""), "API key must be one non-empty line", false},
        provisionCase{"readFails", readerOf("abc", 2, 2), "could not read API key input", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
