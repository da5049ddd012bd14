/*
 * Checks URL parsing, the resolving of redirect targets and Base64. parseURL yields either a URL
 * with its parts or an error, and resolveReference combines such a URL with a reference text. The
 * Base64 test stands alone.
 */
#include "url.h"

#include <gtest/gtest.h>

#include <vector>

#include "base64.h"

namespace {

// For refused input, with ok false, hostPort and target are not looked at.
struct parseCase {
    const char* name;
    std::string input;
    bool ok;
    std::string hostPort, target;
    bool hasUser = false;
};

class parseURLTest : public testing::TestWithParam<parseCase> {};

TEST_P(parseURLTest, splits) {
    const auto& c = GetParam();
    auto u = parseURL(c.input);
    // The message shows the URL or the error, whichever exists; reading the other one is not
    // allowed.
    ASSERT_EQ(bool(u), c.ok) << (u ? u->text() : u.error().text);
    if (!c.ok) return;
    EXPECT_EQ(u->hostPort(), c.hostPort);
    EXPECT_EQ(u->requestTarget(), c.target);
    EXPECT_EQ(u->hasUser, c.hasUser);
}

// Host and scheme are folded to lower case, the fragment is left out of the request target, and an
// absent path becomes "/". Bytes outside ASCII are escaped one by one, so C3 A9 gives %C3%A9. Port
// 99999 is above the limit of 65535. Backslashes before the path are refused because browsers read
// them as slashes and would see another host.
INSTANTIATE_TEST_SUITE_P(
    cases, parseURLTest,
    testing::Values(
        parseCase{"plain", "https://api.example.test/v1/patients?phone=1&x=2#frag", true, "api.example.test",
                  "/v1/patients?phone=1&x=2"},
        parseCase{"capitalsFolded", "HTTPS://API.Example.TEST:8443", true, "api.example.test:8443", "/"},
        parseCase{"emptyPortIsNoPort", "https://h.test:/x", true, "h.test", "/x"},
        parseCase{"userInformation", "https://me:pw@h.test/", true, "h.test", "/", true},
        parseCase{"ipv6", "https://[::1]:9443/a", true, "[::1]:9443", "/a"},
        parseCase{"queryOnly", "https://h.test?q", true, "h.test", "/?q"},
        parseCase{"spacesAndQuotesEscaped", "https://h.test/a b\"?c d<", true, "h.test", "/a%20b%22?c%20d%3C"},
        parseCase{"nonASCIIEscaped", "https://h.test/caf\xc3\xa9", true, "h.test", "/caf%C3%A9"},
        parseCase{"noScheme", "//h.test/x", false, "", ""},
        parseCase{"controlCharacter", "https://h.test/a\r\nX-Injected: 1", false, "", ""},
        parseCase{"badEscape", "https://h.test/%zz", false, "", ""},
        parseCase{"badPort", "https://h.test:99999/", false, "", ""},
        parseCase{"letterPort", "https://h.test:ab/", false, "", ""},
        parseCase{"spaceInHost", "https://h .test/", false, "", ""},
        parseCase{"backslashInAuthority", "https://h.test\\@evil.test/", false, "", ""},
        parseCase{"backslashEndingTheHost", "https://evil.test\\h.test/", false, "", ""},
        parseCase{"caretInAuthority", "https://h.test^x/", false, "", ""},
        parseCase{"braceInUserInformation", "https://{x}@h.test/", false, "", ""},
        parseCase{"subDelimitersInUserInformation", "https://a!$&'()*+,;=%41:b@h.test/", true, "h.test", "/", true}),
    [](const auto& p) { return std::string(p.param.name); });

// The reference replaces what follows the last slash of the base path: for /v1/x/y, "../up" starts
// from /v1/x/, goes up to /v1/ and gives /v1/up. Surplus ".." parts stop at the root. "?only"
// replaces just the query, while an empty reference keeps the old one.
TEST(resolveReferenceTest, followsRedirectLocations) {
    auto base = parseURL("https://a.test:8443/v1/x/y?old=1");
    ASSERT_TRUE(base);
    struct {
        std::string reference, want;
    } cases[] = {
        {"https://b.test/z", "https://b.test/z"},
        {"//c.test/w?q", "https://c.test/w?q"},
        {"/root", "https://a.test:8443/root"},
        {"sibling?n=2", "https://a.test:8443/v1/x/sibling?n=2"},
        {"../up", "https://a.test:8443/v1/up"},
        {"../../../../top", "https://a.test:8443/top"},
        {"./", "https://a.test:8443/v1/x/"},
        {"?only", "https://a.test:8443/v1/x/y?only"},
        {"", "https://a.test:8443/v1/x/y?old=1"},
        {"HTTP://plain.test/", "http://plain.test/"},
    };
    for (const auto& c : cases) {
        auto r = resolveReference(*base, c.reference);
        ASSERT_TRUE(r) << c.reference;
        EXPECT_EQ(r->text(), c.want) << c.reference;
    }
}

TEST(base64Test, roundTripsAndRefusesMalformedText) {
    // Lengths 0 to 4 cover the three kinds of padding. The last string gives its length because it
    // begins with a NUL.
    for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(*base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    // Line breaks inside the text are skipped.
    EXPECT_EQ(*base64Decode("Zm9v\r\nYg=="), "foob");
    // In order: padding missing, a character outside the alphabet, data after padding, padding at
    // the start.
    for (const char* bad : {"Zm9vYg", "Zm9v!g==", "Zg=a", "=Zm9"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
