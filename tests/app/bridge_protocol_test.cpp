/*
 * Checks the bridge's message handling without opening a pipe: parsing, replies, logging, names
 * and the retry schedule. parseBridgeMessage either returns the payload text or a rejection text.
 * answerBridgeMessage adds the outcome of the read before it and the delivery, log line and reply
 * after it. The two tables run through parameterized tests, one test per row. Time and pipe
 * creation are passed to retryCreate as functions, so its waits are recorded instead of slept.
 */
#include "bridge_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "files.h"
#include "test_folder.h"

namespace {

struct messageCase {
    const char* name;
    std::string message;
    std::string want;  // the payload as delivered, or the rejection text
    bool accepted;
};

// A valid message of exactly `size` bytes: the patient's last name fills it up.
std::string messageOfSize(std::size_t size) {
    // The head takes 72 bytes and the tail 4, so a size of 65536 gets 65460 fill letters. The size
    // must be at least 76, because the unsigned subtraction below would otherwise wrap to a huge
    // count.
    std::string head = R"({"type":"patient.context","payload":{"version":1,"patient":{"lastName":")";
    std::string tail = R"("}}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Accepted rows expect the payload exactly as sent, with its blanks, escapes and number forms such
// as 1.0, so parsing and writing it out again would fail. In the 65,536 row the payload begins
// after 36 bytes and the envelope's closing brace follows it, hence the length of 65536 - 37. The
// message one byte longer is otherwise valid, so only its size can reject it. Where both type and
// payload are wrong, the type's text is expected.
std::vector<messageCase> messageCases() {
    const std::string payload = R"({"version":1,"patient":{"lastName":"X"}})";
    return {
        {"valid", R"({"type":"patient.context","payload":)" + payload + "}", payload, true},
        {"payload kept byte for byte",
         "{ \"payload\" :\t{ \"version\" : 1.0, \"n\": 1.50, \"s\": \"a\\u00e9\\\"}\" ,\"x\":[1, {\"y\":[]}] } , "
         "\"type\":\"patient.context\" }",
         "{ \"version\" : 1.0, \"n\": 1.50, \"s\": \"a\\u00e9\\\"}\" ,\"x\":[1, {\"y\":[]}] }", true},
        {"other keys ignored", R"({"id":[1,{"payload":2}],"type":"patient.context","payload":)" + payload + R"(,"z":null})",
         payload, true},
        {"last of repeated payload keys", R"({"type":"patient.context","payload":[],"payload":)" + payload + "}", payload,
         true},
        {"escaped key names", R"({"t\u0079pe":"patient.context","p\u0061yload":)" + payload + "}", payload, true},
        {"no patient details still passes", R"({"type":"patient.context","payload":{"version":1}})", R"({"version":1})",
         true},
        {"65,536 bytes read whole", messageOfSize(65536), messageOfSize(65536).substr(36, 65536 - 37), true},

        {"empty", "", "empty message", false},
        {"65,537 bytes", messageOfSize(65537), "message too large", false},
        {"not JSON", "patient", "message is not valid JSON", false},
        {"truncated", R"({"type":"patient.context","payload":{"version":1})", "message is not valid JSON", false},
        {"trailing bytes", R"({"type":"patient.context","payload":{"version":1}} x)", "message is not valid JSON", false},
        {"array envelope", R"([{"type":"patient.context"}])", "message is not valid JSON", false},
        {"null envelope", "null", "message is not valid JSON", false},
        {"type not a text", R"({"type":1,"payload":{"version":1}})", "message is not valid JSON", false},
        {"invalid UTF-8", "{\"type\":\"patient.context\",\"payload\":{\"version\":1,\"n\":\"\xff\"}}",
         "message is not valid JSON", false},
        {"type missing", R"({"payload":{"version":1}})", "unsupported message type", false},
        {"type null", R"({"type":null,"payload":{"version":1}})", "unsupported message type", false},
        {"type in other case", R"({"type":"Patient.Context","payload":{"version":1}})", "unsupported message type", false},
        {"payload missing", R"({"type":"patient.context"})", "payload must be a JSON object", false},
        {"payload null", R"({"type":"patient.context","payload":null})", "payload must be a JSON object", false},
        {"payload array", R"({"type":"patient.context","payload":[{"version":1}]})", "payload must be a JSON object",
         false},
        {"payload text", R"({"type":"patient.context","payload":"{\"version\":1}"})", "payload must be a JSON object",
         false},
        {"version 2", R"({"type":"patient.context","payload":{"version":2,"patient":{"lastName":"X"}}})",
         "unsupported payload version", false},
        {"version as text", R"({"type":"patient.context","payload":{"version":"1","patient":{"lastName":"X"}}})",
         "unsupported payload version", false},
        {"version missing", R"({"type":"patient.context","payload":{"patient":{"lastName":"X"}}})",
         "unsupported payload version", false},
        {"version 1.5", R"({"type":"patient.context","payload":{"version":1.5}})", "unsupported payload version", false},
        {"version true", R"({"type":"patient.context","payload":{"version":true}})", "unsupported payload version",
         false},
        {"type checked before payload", R"({"type":"other","payload":[]})", "unsupported message type", false},
    };
}

class parseBridgeMessageTest : public testing::TestWithParam<messageCase> {};

}  // namespace

TEST_P(parseBridgeMessageTest, acceptsOrRejectsWithItsText) {
    const auto& c = GetParam();
    auto payload = parseBridgeMessage(c.message);
    if (c.accepted) {
        ASSERT_TRUE(payload) << payload.error().text;
        EXPECT_EQ(*payload, c.want);
    } else {
        ASSERT_FALSE(payload) << *payload;
        EXPECT_EQ(payload.error().text, c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(messages, parseBridgeMessageTest, testing::ValuesIn(messageCases()),
                         [](const auto& tc) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so other characters are replaced: "version 1.5" becomes
                             // version_1_5. Two row names that differ only in punctuation would
                             // collide.
                             std::string name;
                             for (char ch : std::string(tc.param.name)) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(parseBridgeMessage, deepNestingIsCheckedWithoutRunningOutOfStack) {
    // 30000 levels make 60000 bytes of brackets and a message of 60055 bytes, still under the
    // 65,536 limit, so the depth is tested and not the size. A parser that calls itself for each
    // level could run out of stack here.
    std::string deep = std::string(30000, '[') + std::string(30000, ']');
    std::string sent = R"({"version":1,"d":)" + deep + "}";
    auto payload = parseBridgeMessage(R"({"type":"patient.context","payload":)" + sent + "}");
    ASSERT_TRUE(payload) << payload.error().text;
    // Compared through EXPECT_TRUE so that a failure does not print both 60 KB texts.
    EXPECT_TRUE(*payload == sent);
}

// The replies are compared as text, so key order counts: an object that sorts its keys would put
// "error" before "ok" and fail. An empty error text leaves the key out.
TEST(bridgeReplyJSON, okFirstAndErrorOnlyWhenGiven) {
    EXPECT_EQ(bridgeReplyJSON({true, {}}), R"({"ok":true})");
    EXPECT_EQ(bridgeReplyJSON({false, "message too large"}), R"({"ok":false,"error":"message too large"})");
}

TEST(bridgePipeName, suffixThenUserSID) {
    EXPECT_EQ(bridgePipeNameFor("S-1-5-21-1-2-3-1001", "-production"),
              R"(\\.\pipe\Tallwyn.Pellora.Bridge-production.S-1-5-21-1-2-3-1001)");
    // An empty suffix must not leave a second dot before the SID.
    EXPECT_EQ(bridgePipeNameFor("S-1-5-21-9", ""), R"(\\.\pipe\Tallwyn.Pellora.Bridge.S-1-5-21-9)");
    // The descriptor is protected from inherited entries and grants full access to two accounts,
    // the given user and the local system; nobody else is listed, so nobody else gets in.
    EXPECT_EQ(bridgeSecurityDescriptorText("S-1-5-21-9"), "D:P(A;;GA;;;S-1-5-21-9)(A;;GA;;;SY)");
}

namespace {

// One outcome of a pipe read with what must follow from it: the reply as JSON text, a piece of the
// log, and whether the payload is passed on.
struct readCase {
    const char* name;
    bridgeReadStatus read;
    std::string message;
    std::string reply;
    // Searched for as a part of the log, so rows may leave out the time, the level or the line
    // end.
    std::string logLine;
    bool delivered;
};

class answerBridgeMessageTest : public testing::TestWithParam<readCase> {};

}  // namespace

TEST_P(answerBridgeMessageTest, repliesLogsAndDeliversOnlyAccepted) {
    const auto& c = GetParam();
    testFolder folder;
    appLog log(folder.file("pellora.log"), 1048576);
    std::vector<std::string> delivered;
    // The callback collects payloads, so a rejected message that still reached it would show up in
    // the count below.
    auto reply = answerBridgeMessage(c.read, c.message, [&](std::string p) { delivered.push_back(std::move(p)); }, &log);
    EXPECT_EQ(bridgeReplyJSON(reply), c.reply);
    EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u);
    auto text = readWholeFile(folder.file("pellora.log"));
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, testing::HasSubstr(c.logLine));
}

// The read status comes before the content: a short, valid message is still refused as too large
// when the read reported more data, since what arrived is then only a part. The row names are
// plain letters and serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(
    reads, answerBridgeMessageTest,
    testing::Values(
        readCase{"accepted", bridgeReadStatus::complete, R"({"type":"patient.context","payload":{"version":1}})",
                 R"({"ok":true})", " INFO  bridge message accepted\n", true},
        readCase{"didNotFitTheRead", bridgeReadStatus::moreData, std::string(65537, ' '),
                 R"({"ok":false,"error":"message too large"})", " WARN  bridge message rejected: message too large\n",
                 false},
        readCase{"moreDataEvenWhenShort", bridgeReadStatus::moreData,
                 R"({"type":"patient.context","payload":{"version":1}})", R"({"ok":false,"error":"message too large"})",
                 "message too large", false},
        readCase{"readFailed", bridgeReadStatus::failed, "", R"({"ok":false,"error":"read failed"})",
                 " WARN  bridge message rejected: read failed\n", false},
        readCase{"emptyRead", bridgeReadStatus::complete, "", R"({"ok":false,"error":"empty message"})",
                 "rejected: empty message", false},
        readCase{"wrongVersion", bridgeReadStatus::complete,
                 R"({"type":"patient.context","payload":{"version":2,"patient":{"lastName":"X"}}})",
                 R"({"ok":false,"error":"unsupported payload version"})", "rejected: unsupported payload version",
                 false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A false from the wait function means the server is stopping: there is no second attempt and the
// result is empty. No log is given, so the failure path has to cope with a null one.
TEST(retryCreate, givesUpWhenTheServerStops) {
    int attempts = 0;
    std::function<result<int>()> create = [&]() -> result<int> {
        ++attempts;
        return fail("All pipe instances are busy.");
    };
    EXPECT_EQ(retryCreate<int>(create, nullptr, [](std::chrono::milliseconds) { return false; }), std::nullopt);
    EXPECT_EQ(attempts, 1);
}

// Ten failures lead to ten waits, each double the one before until the cap: 200 ms doubled seven
// times is 25600, and the next step, 51200, is cut to 30000.
TEST(retryCreate, backsOffFrom200msDoublingUpTo30Seconds) {
    testFolder folder;
    appLog log(folder.file("pellora.log"), 1048576);
    int attempts = 0;
    std::vector<long long> slept;
    std::function<result<int>()> create = [&]() -> result<int> {
        // The count goes up before the comparison, so attempts 1 to 10 fail and the eleventh
        // returns 42.
        if (++attempts <= 10) return fail("All pipe instances are busy.");
        return 42;
    };
    // Returning true tells retryCreate to go on; the wait is only noted, so the test takes no real
    // time.
    auto instance = retryCreate<int>(create, &log, [&](std::chrono::milliseconds d) {
        slept.push_back(d.count());
        return true;
    });
    EXPECT_EQ(instance, 42);
    EXPECT_THAT(slept, testing::ElementsAre(200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000));
    auto text = readWholeFile(folder.file("pellora.log"));
    ASSERT_TRUE(text);
    // Requires the warning to appear at least once and says nothing about how often it is
    // repeated.
    EXPECT_THAT(*text, testing::HasSubstr(" WARN  bridge pipe re-create failed, retrying: All pipe instances are busy.\n"));
}
