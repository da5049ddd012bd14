/*
 * Checks how the arguments of a reader call decode into gestures, flags and epochs. callWith turns
 * a parameter array into a call message, and the tables pair such arrays with the expected value,
 * nullopt standing for a refusal. Nothing carries over between cases; the current epoch is passed
 * in with each revocation.
 */
#include "reader_calls.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Dumps the call to text and parses it back, so number types and nulls reach the decoders as they
// would from a message. The result is dereferenced unchecked, so the envelope built here must be
// one that parseCall accepts.
rpcMessage callWith(const json& params) {
    auto m = parseCall(json{{"id", 1}, {"method", "plReaderReview"}, {"params", params}}.dump());
    return *m;
}

TEST(readerCallArguments, recommendationGesturesDecodeLikeThePageWritesThem) {
    struct gestureCase {
        const char* name;
        json params;
        std::optional<readerRecommendationGesture> gesture;
    };
    const gestureCase cases[] = {
        {"as written", json::array({{{"recommendationId", "r1"}, {"epoch", 5}, {"practiceId", 7}}}), readerRecommendationGesture{"r1", 5, 7}},
        {"keys in another case, unknown keys ignored", json::array({{{"RECOMMENDATIONID", "r1"}, {"Epoch", 5}, {"practiceid", 7}, {"familyKey", "x"}}}),
         readerRecommendationGesture{"r1", 5, 7}},
        {"null members are zero", json::array({{{"recommendationId", nullptr}, {"epoch", nullptr}}}), readerRecommendationGesture{}},
        {"null gesture is zero", json::array({nullptr}), readerRecommendationGesture{}},
        {"no argument", json::array(), std::nullopt},
        {"two arguments", json::array({json::object(), json::object()}), std::nullopt},
        {"not an object", json::array({"r1"}), std::nullopt},
        {"epoch as text", json::array({{{"recommendationId", "r1"}, {"epoch", "5"}}}), std::nullopt},
        {"epoch with a fraction", json::array({{{"epoch", 5.5}}}), std::nullopt},
        {"epoch beyond 64 bits", json::parse(R"([{"epoch":9223372036854775808}])"), std::nullopt},
        {"identifier as number", json::array({{{"recommendationId", 1}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = readerSingleGesture(callWith(c.params));
        // Ends the test on a mismatch, because the comparisons below dereference both sides.
        ASSERT_EQ(got.has_value(), c.gesture.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->RecommendationID, c.gesture->RecommendationID) << c.name;
        EXPECT_EQ(got->Epoch, c.gesture->Epoch) << c.name;
        EXPECT_EQ(got->PracticeID, c.gesture->PracticeID) << c.name;
    }
}

TEST(readerCallArguments, chartGesturesAndFlags) {
    auto chart = param<readerChartGesture>(callWith(json::array({{{"epoch", 3}, {"practiceId", 9}, {"serial", 1}}})), 0);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->Epoch, 3);
    EXPECT_EQ(chart->PracticeID, 9);
    EXPECT_FALSE(param<readerChartGesture>(callWith(json::array({json::array()})), 0));
    EXPECT_EQ(param<readerChartGesture>(callWith(json::array()), 0).error().text, "missing parameter 0");

    // The flag is taken from the first argument alone: an extra one is ignored, while null, 0 and
    // the text "true" do not count as a boolean.
    EXPECT_EQ(readerFlagArgument(callWith(json::array({true, "extra"}))), true);
    EXPECT_EQ(readerFlagArgument(callWith(json::array({false}))), false);
    for (const json& bad : {json::array(), json::array({nullptr}), json::array({0}), json::array({"true"})})
        EXPECT_FALSE(readerFlagArgument(callWith(bad))) << bad.dump();
}

TEST(readerCallArguments, aRevocationMustRaiseTheEpochWithinSafeIntegers) {
    struct epochCase {
        json params;
        std::int64_t current;
        std::optional<std::int64_t> epoch;
    };
    // An epoch must be an integer above the current one and at most 9007199254740991, which is
    // 2^53 - 1. With 5 current, 6 passes and 5 does not; 6.0 is refused because it stays a
    // floating-point number through the text.
    const epochCase cases[] = {
        {json::array({5}), 5, std::nullopt},
        {json::array({6}), 5, 6},
        {json::array({0}), 0, std::nullopt},
        {json::array({9007199254740991LL}), 5, 9007199254740991LL},
        {json::array({9007199254740992LL}), 5, std::nullopt},
        {json::array({"6"}), 5, std::nullopt},
        {json::array({6.0}), 5, std::nullopt},
        {json::array(), 5, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readerRevokeEpoch(callWith(c.params), c.current), c.epoch) << c.params.dump();
}

}  // namespace
