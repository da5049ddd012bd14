#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

std::vector<sha256Engine> availableEngines() {
    std::vector<sha256Engine> engines{sha256Engine::portable};
    if (sha256EngineAvailable(sha256Engine::shaExtensions)) engines.push_back(sha256Engine::shaExtensions);
    return engines;
}

std::string hashWith(sha256Engine engine, std::string_view data) {
    sha256Hasher h(engine);
    h.update(data);
    return hexLower(h.finish());
}

}  // namespace

TEST(sha256Test, knownAnswersOnEveryEngine) {
    struct vectorCase {
        std::string in;
        const char* want;
    };
    const vectorCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (sha256Engine engine : availableEngines()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(int(engine)) + ": " + c.in.substr(0, 20));
            EXPECT_EQ(hashWith(engine, c.in), c.want);
        }
    }
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(sha256Test, enginesAgreeOnEveryLengthAroundTheBlockAndPaddingEdges) {
    if (!sha256EngineAvailable(sha256Engine::shaExtensions)) GTEST_SKIP() << "no SHA extensions on this processor";
    std::mt19937 random(42);
    std::string data(1100, '\0');
    for (char& ch : data) ch = char(random());
    for (std::size_t length = 0; length <= data.size(); ++length) {
        std::string_view piece(data.data(), length);
        ASSERT_EQ(hashWith(sha256Engine::portable, piece), hashWith(sha256Engine::shaExtensions, piece)) << length;
    }
}

TEST(sha256Test, piecewiseUpdatesEqualOneUpdateAndTheHasherStartsOverAfterFinish) {
    std::string data;
    for (int i = 0; i < 700; ++i) data.push_back(char('a' + i % 26));
    const std::string whole = sha256Hex(data);
    for (sha256Engine engine : availableEngines()) {
        for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 129u}) {
            sha256Hasher h(engine);
            for (std::size_t at = 0; at < data.size(); at += step) h.update(std::string_view(data).substr(at, step));
            EXPECT_EQ(hexLower(h.finish()), whole) << step;
            h.update("abc");
            EXPECT_EQ(hexLower(h.finish()), sha256Hex("abc"));
        }
    }
}

TEST(sha256Test, hexIsLowerCaseTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hexLower(bytes), "000fa0ff");
}
