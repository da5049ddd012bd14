#include "row_plan.h"

#include <gtest/gtest.h>

namespace {

using rows = std::vector<std::size_t>;

TEST(rowPlan, theRowsOnScreenFirstThenThoseAboveUpToTheBound) {
    struct planCase {
        const char* name;
        std::size_t count, firstVisible, most;
        rows expected;
    };
    const planCase cases[] = {
        {"all of a short list", 3, 0, 10, {0, 1, 2}},
        {"scrolled down: the rest, then the rows above", 5, 3, 10, {3, 4, 2, 1, 0}},
        {"the bound cuts the rows above", 5, 3, 3, {3, 4, 2}},
        {"the bound at the rows from the first on screen", 5, 3, 2, {3, 4}},
        {"the bound one below them", 5, 3, 1, {3}},
        {"a first row past the end", 2, 7, 10, {1, 0}},
        {"nothing to read", 0, 0, 10, {}},
        {"a bound of nothing", 4, 1, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsToRead(c.count, c.firstVisible, c.most), c.expected) << c.name;
}

TEST(rowPlan, aMillionRowsCostOnlyTheBound) {
    EXPECT_EQ(rowsToRead(1000000, 999990, 500).size(), 500u);
}

}  // namespace
