#include "settled_title.h"

#include <gtest/gtest.h>

namespace {

TEST(settledTitle, followsAChangeAtOnceAndHoldsWhileTheTitleFlickers) {
    settledTitle titles;
    EXPECT_EQ(titles.keyFor("w1", "Chart - DOE, JANE", 0), "Chart - DOE, JANE");
    EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD", 5000), "Chart - ROE, RICHARD") << "another patient";
    EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD 1", 5100), "Chart - ROE, RICHARD 1") << "two changes in a second";
    // The third change within a second: the title is restless and the key stays.
    EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD 2", 5200), "Chart - ROE, RICHARD 1");
    for (std::int64_t t = 5300; t < 8000; t += 100)
        EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD " + std::to_string(t), t), "Chart - ROE, RICHARD 1") << t;
    // Resting: held until the changes are a second old, then followed.
    EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD 7900", 8500), "Chart - ROE, RICHARD 1");
    EXPECT_EQ(titles.keyFor("w1", "Chart - ROE, RICHARD 7900", 8900), "Chart - ROE, RICHARD 7900");
}

TEST(settledTitle, anotherWindowStartsAfresh) {
    settledTitle titles;
    for (std::int64_t t = 0; t < 500; t += 100) titles.keyFor("w1", "flicker " + std::to_string(t), t);
    EXPECT_EQ(titles.keyFor("w2", "Chart - DOE, JANE", 600), "Chart - DOE, JANE");
    EXPECT_EQ(titles.keyFor("w2", "Chart - ROE, RICHARD", 700), "Chart - ROE, RICHARD");
}

}  // namespace
