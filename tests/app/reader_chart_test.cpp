/*
 * Checks the bookkeeping behind recommendations with no window, worker or clock: times are passed
 * in and random bytes come from a counter. A validated cue is observed under a source and becomes
 * the visible recommendation or joins it; a gesture with matching identifier, epoch and practice
 * then acknowledges it. Acknowledgements are remembered per source, or per rule while a chart is
 * open, and later cues are held against them. A separate scope tracks the chart's start, receipt
 * and stop through a serial.
 */
#include "reader_chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Has to stay the same instant as the FetchedAt text in configWith(), since the lease cases count
// from here.
const readerWallTime fetched{std::chrono::seconds(1901268000)};  // 2030-04-01T10:00:00Z
// One minute into the lease; the cases at 30 minutes lie past its end.
const readerWallTime now = fetched + 1min;

readerConfig configWith(std::vector<readerRule> rules, std::int64_t epoch = 5) {
    readerConfig c;
    c.SchemaVersion = 1;
    c.Status = "ready";
    c.PracticeID = 7;
    c.Epoch = epoch;
    c.FetchedAt = "2030-04-01T10:00:00Z";
    c.EffectiveRules = std::move(rules);
    return c;
}

// The first two rules share product 12 and the third shares none, so a wrong union or filter shows
// in the product lists. Tests change the rules by index, so their order counts.
const readerConfig config = configWith({{"blepharitis", {11, 12}}, {"dry-eye-disease", {12, 13}}, {"macular-amd", {20}}});

// Sets no products: validation derives them from the rules, 11 and 12 for blepharitis. The result
// is used unchecked, so the rules must be ones `config` has.
readerCue cue(std::vector<std::string> rules, std::string context = "ctx-1") {
    readerCue c;
    c.Epoch = 5;
    c.PracticeID = 7;
    c.RuleIDs = std::move(rules);
    c.ExpiresAt = readerUnixMilliseconds(now) + 5000;
    c.ContextID = std::move(context);
    return *validateReaderCue(false, now, config, c);
}

// A counting random source that can be told to fail.
struct fakeRandom {
    // Shared so that a test can still change the flag after the source was copied into the book.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
    readerRandomSource source() const {
        return [calls = calls, failing = failing](std::span<std::uint8_t> out) {
            // A failing call leaves the bytes and the count alone. The first success fills with 1
            // and the next with 2, so two identifiers differ.
            if (*failing) return false;
            ++*calls;
            for (auto& b : out) b = static_cast<std::uint8_t>(*calls);
            return true;
        };
    }
};

// Needs a visible recommendation, as its identifier is read without a check. The 5 and 7 are the
// epoch and practice of cue().
readerRecommendationGesture gestureFor(const readerRecommendations& book) {
    return {book.visible()->Cue.RecommendationID, 5, 7};
}

std::string sourceKey(char digit) { return std::string(64, digit); }

// A worker's key counts only with exactly 64 lowercase hex digits. One too few, one too many, a
// capital A or a g makes the context the source instead.
TEST(ReaderRecommendationKeys, SourceKey) {
    struct tc {
        std::string worker;
        std::string want;
    } cases[] = {
        {sourceKey('a'), sourceKey('a')},
        {std::string(63, 'a'), "context:ctx"},
        {std::string(65, 'a'), "context:ctx"},
        {std::string(63, 'a') + "A", "context:ctx"},
        {std::string(63, 'a') + "g", "context:ctx"},
        {"", "context:ctx"},
    };
    for (const auto& c : cases) EXPECT_EQ(readerRecommendationSource(c.worker, "ctx"), c.want) << c.worker;
}

TEST(ReaderRecommendationKeys, SemanticKey) {
    readerCue a;
    a.Epoch = 5;
    a.PracticeID = 7;
    a.RuleIDs = {"blepharitis"};
    // Given out of order on purpose: the text lists them sorted, so the same products give the
    // same key in whatever order they come.
    a.ProductIDs = {12, 11};
    EXPECT_EQ(readerSemanticText(a), R"({"Epoch":5,"Practice":7,"Rules":["blepharitis"],"Products":[11,12]})");
    readerCue empty;
    EXPECT_EQ(readerSemanticText(empty), R"({"Epoch":0,"Practice":0,"Rules":null,"Products":null})");

    // The key is what sha256sum prints for the same text.
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        popen(R"(printf '%s' '{"Epoch":5,"Practice":7,"Rules":["blepharitis"],"Products":[11,12]}' | sha256sum)", "r"),
        pclose);
    ASSERT_TRUE(p);
    std::array<char, 65> printed{};
    // Takes just the 64 digits of the digest and leaves the file name and line end that follow
    // unread.
    ASSERT_EQ(std::fread(printed.data(), 1, 64, p.get()), 64u);
    EXPECT_EQ(readerRecommendationSemantic(a), std::string(printed.data(), 64));

    readerCue reordered = a;
    reordered.RuleIDs = {"blepharitis"};
    reordered.ProductIDs = {11, 12};
    // Context and expiry stay out of the key, so a cue repeated later or elsewhere means the same
    // recommendation. The epoch is in it.
    reordered.ContextID = "other";
    reordered.ExpiresAt = 99;
    EXPECT_EQ(readerRecommendationSemantic(reordered), readerRecommendationSemantic(a));
    reordered.Epoch = 6;
    EXPECT_NE(readerRecommendationSemantic(reordered), readerRecommendationSemantic(a));
}

TEST(ReaderRecommendations, ObserveAddsSourcesToTheVisibleOne) {
    fakeRandom random;
    readerRecommendations book(random.source());
    // True means that a new recommendation became visible; joining the visible one as a further
    // source gives false.
    ASSERT_TRUE(book.observe(sourceKey('a'), cue({"blepharitis", "dry-eye-disease"})));
    const std::string id = book.visible()->Cue.RecommendationID;
    EXPECT_EQ(id.size(), 32u);

    // Same rules and products in another order, another context and expiry: one more source.
    EXPECT_FALSE(book.observe(sourceKey('b'), cue({"dry-eye-disease", "blepharitis"}, "ctx-2")));
    EXPECT_EQ(book.visible()->Cue.RecommendationID, id);
    EXPECT_EQ(book.visible()->Sources, (std::vector<std::string>{sourceKey('a'), sourceKey('b')}));
    // A source already listed is not added twice.
    EXPECT_FALSE(book.observe(sourceKey('b'), cue({"blepharitis", "dry-eye-disease"})));
    EXPECT_EQ(book.visible()->Sources.size(), 2u);

    // Up to 32 sources; the 33rd drops the first.
    for (int i = 2; i < 32; ++i) book.observe("", cue({"blepharitis", "dry-eye-disease"}, "ctx-" + std::to_string(i)));
    // The two sources above and the contexts ctx-2 to ctx-31 make 32. With no worker key, each
    // context counts as a source of its own.
    ASSERT_EQ(book.visible()->Sources.size(), 32u);
    book.observe("", cue({"blepharitis", "dry-eye-disease"}, "ctx-32"));
    EXPECT_EQ(book.visible()->Sources.size(), 32u);
    EXPECT_EQ(book.visible()->Sources.front(), sourceKey('b'));
    EXPECT_EQ(book.visible()->Sources.back(), "context:ctx-32");

    // Another semantic key replaces it with a new identifier.
    EXPECT_TRUE(book.observe(sourceKey('a'), cue({"macular-amd"})));
    EXPECT_NE(book.visible()->Cue.RecommendationID, id);
}

TEST(ReaderRecommendations, AcknowledgedCuesAreSuppressedPerSource) {
    fakeRandom random;
    readerRecommendations book(random.source());
    ASSERT_TRUE(book.observe(sourceKey('a'), cue({"blepharitis"})));
    const std::string first = book.visible()->Cue.RecommendationID;
    // Clears the visible recommendation and remembers its key together with its source, so the
    // same content from another source is still offered.
    auto acked = book.acknowledge(gestureFor(book), now, config);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->ProductIDs, (std::vector<std::int64_t>{11, 12}));
    EXPECT_FALSE(book.visible());

    EXPECT_FALSE(book.observe(sourceKey('a'), cue({"blepharitis"}))) << "same cue, same source";
    EXPECT_TRUE(book.observe(sourceKey('b'), cue({"blepharitis"}))) << "same cue, new source";
    EXPECT_NE(book.visible()->Cue.RecommendationID, first);
}

TEST(ReaderRecommendations, AcknowledgementsKeepTheNewest128) {
    fakeRandom random;
    readerRecommendations book(random.source());
    // Runs from ctx-0 to ctx-128, one more than is kept, so ctx-0 is the one that drops out and
    // can be offered again.
    for (int i = 0; i < 129; ++i) {
        ASSERT_TRUE(book.observe("", cue({"blepharitis"}, "ctx-" + std::to_string(i))));
        ASSERT_TRUE(book.acknowledge(gestureFor(book), now, config));
    }
    ASSERT_EQ(book.acks().size(), 128u);
    EXPECT_EQ(book.acks().front().Source, "context:ctx-1");
    EXPECT_EQ(book.acks().back().Source, "context:ctx-128");
    EXPECT_TRUE(book.observe("", cue({"blepharitis"}, "ctx-0"))) << "the oldest was dropped";
}

TEST(ReaderRecommendations, CurrentChecksTheGestureAndTheRules) {
    fakeRandom random;
    readerRecommendations book(random.source());
    ASSERT_TRUE(book.observe("", cue({"blepharitis"})));
    readerRecommendationGesture g = gestureFor(book);

    readerConfig oneProductLess = config;
    // Takes product 12 away from the very rule the recommendation rests on.
    oneProductLess.EffectiveRules[0].EligibleProductIDs = {11};
    readerConfig moreProductsElsewhere = config;
    moreProductsElsewhere.EffectiveRules[2].EligibleProductIDs = {20, 21};
    struct tc {
        const char* name;
        readerRecommendationGesture gesture;
        // Held by reference, so the changed copies above must live as long as the table.
        const readerConfig& config;
        readerWallTime at;
        bool current;
    } cases[] = {
        {"matching gesture", g, config, now, true},
        {"epoch one lower", {g.RecommendationID, 4, 7}, config, now, false},
        {"other practice", {g.RecommendationID, 5, 8}, config, now, false},
        {"other identifier", {"0123", 5, 7}, config, now, false},
        {"catalog dropped one of its products", g, oneProductLess, now, false},
        {"catalog changed another rule", g, moreProductsElsewhere, now, true},
        {"lease over", g, config, fetched + 30min, false},
    };
    for (const auto& c : cases) EXPECT_EQ(book.current(c.gesture, c.at, c.config).has_value(), c.current) << c.name;
    EXPECT_FALSE(book.acknowledge({g.RecommendationID, 4, 7}, now, config));
    EXPECT_TRUE(book.visible()) << "a refused acknowledgement changes nothing";
}

TEST(ReaderRecommendations, ChartScopeFiltersHandledRules) {
    fakeRandom random;
    readerRecommendations book(random.source());
    // From here until endChart() an acknowledgement is stored as the rules it handled, whatever
    // source reports them next.
    book.startChart();
    ASSERT_TRUE(book.observe("", cue({"blepharitis"})));
    ASSERT_TRUE(book.acknowledge(gestureFor(book), now, config));
    EXPECT_TRUE(book.acks().empty()) << "inside a chart the rules are remembered instead";
    EXPECT_EQ(*book.chartRules(), (std::set<std::string>{"blepharitis"}));

    EXPECT_FALSE(book.filterChart(config, cue({"blepharitis"}))) << "only handled rules";
    auto reduced = book.filterChart(config, cue({"dry-eye-disease", "blepharitis"}));
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->RuleIDs, std::vector<std::string>{"dry-eye-disease"});
    // Worked out anew from the remaining rule: 11 belonged to blepharitis alone and goes, while 12
    // stays because dry-eye-disease has it too.
    EXPECT_EQ(reduced->ProductIDs, (std::vector<std::int64_t>{12, 13}));

    readerConfig productless = config;
    // Index 1 is dry-eye-disease, the one rule left after filtering, so there is nothing to
    // recommend.
    productless.EffectiveRules[1].EligibleProductIDs.clear();
    EXPECT_FALSE(book.filterChart(productless, cue({"dry-eye-disease", "blepharitis"}))) << "no product remains";

    // Ending the chart forgets its handled rules, so the same cue passes whole.
    book.endChart();
    auto unfiltered = book.filterChart(config, cue({"blepharitis"}));
    ASSERT_TRUE(unfiltered);
    EXPECT_EQ(unfiltered->RuleIDs, std::vector<std::string>{"blepharitis"});
}

TEST(ReaderRecommendations, FailingRandomSource) {
    fakeRandom random;
    readerRecommendations book(random.source());
    *random.failing = true;
    // The failure is not remembered: once the source works again, the next call makes a proper
    // seed.
    EXPECT_EQ(book.seed(), "");
    EXPECT_FALSE(book.observe("", cue({"blepharitis"})));
    EXPECT_FALSE(book.visible());

    *random.failing = false;
    std::string seed = book.seed();
    EXPECT_EQ(seed.size(), 64u);
    EXPECT_EQ(book.seed(), seed) << "made once";
    EXPECT_TRUE(book.observe("", cue({"blepharitis"})));

    // Drops both the visible recommendation and the seed, so the next seed draws fresh bytes.
    book.reset();
    EXPECT_FALSE(book.visible());
    EXPECT_NE(book.seed(), seed) << "a new seed after reset";

    // A missing source behaves like a failing one, with no seed and no recommendation.
    readerRecommendations none(nullptr);
    EXPECT_EQ(none.seed(), "");
    EXPECT_FALSE(none.observe("", cue({"blepharitis"})));
}

TEST(ReaderRecommendations, Payload) {
    readerCue c = cue({"blepharitis"});
    c.RecommendationID = std::string(32, 'f');
    // The text is compared exactly, and the JSON library sorts object keys by name. A cue with no
    // chart serial has no such field at all.
    EXPECT_EQ(readerRecommendationPayload(c).dump(),
              R"({"epoch":5,"practiceId":7,"productIds":[11,12],"recommendationId":"ffffffffffffffffffffffffffffffff",)"
              R"("ruleIds":["blepharitis"]})");
    c.ChartSerial = 3;
    EXPECT_EQ(readerRecommendationPayload(c)["chartSerial"], 3);
}

TEST(ReaderChartScope, Transitions) {
    // An arbitrary start on the steady clock; only the 10 s distance to the deadline matters.
    const readerSteadyTime t0{std::chrono::seconds(100)};
    readerChartScope scope;
    scope.begin(t0);
    EXPECT_EQ(scope.serial, 1);
    EXPECT_TRUE(scope.pending);
    EXPECT_EQ(scope.until, t0 + 10s);

    EXPECT_FALSE(scope.acknowledge(0)) << "a receipt for another serial";
    EXPECT_TRUE(scope.pending);
    // The receipt must name the serial of this start while it is pending. It makes the scope
    // active and removes the deadline.
    EXPECT_TRUE(scope.acknowledge(1));
    EXPECT_TRUE(scope.active);
    EXPECT_FALSE(scope.pending);
    EXPECT_FALSE(scope.until);
    EXPECT_FALSE(scope.acknowledge(1)) << "no second receipt";

    EXPECT_TRUE(scope.stop());
    // Each stop raises the serial, even one that reports no change, so a late receipt for serial 1
    // can no longer match.
    EXPECT_EQ(scope.serial, 2);
    EXPECT_TRUE(scope.failed);
    EXPECT_FALSE(scope.active);
    EXPECT_FALSE(scope.stop()) << "nothing changes on a second stop";
    EXPECT_EQ(scope.serial, 3);
    EXPECT_TRUE(scope.end(false)) << "the failed flag clears";
}

TEST(ReaderChartScope, CanBegin) {
    struct tc {
        const char* name;
        bool paused, ready;
        std::string engine;
        std::int64_t epoch, practice;
        readerWallTime at;
        bool want;
    } cases[] = {
        {"all hold", false, true, "ready", 5, 7, now, true},
        {"paused", true, true, "ready", 5, 7, now, false},
        {"worker not ready", false, false, "ready", 5, 7, now, false},
        {"engine warming", false, true, "warming", 5, 7, now, false},
        {"other epoch", false, true, "ready", 4, 7, now, false},
        {"other practice", false, true, "ready", 5, 8, now, false},
        {"lease over", false, true, "ready", 5, 7, fetched + 30min, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readerChartCanBegin(c.paused, c.ready, c.engine, c.epoch, c.practice, c.at, config), c.want) << c.name;
}

}  // namespace
