/*
 * Checks the arithmetic behind the small bar's size, place, refit and drag with fixed numbers and
 * no window. A size is worked out first from scale, height and dpi, and the rectangle functions
 * then place a bar of that size. The drag functions depend only on the state, cursor and time
 * passed in, so no real mouse or waiting is needed.
 */
#include "minibar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr Rect work1080{0, 0, 1920, 1040};

struct sizeCase {
    const char* name;
    double scale, height;
    int dpi;
    pixelSize want;
};

class compactSizeTest : public testing::TestWithParam<sizeCase> {};

TEST_P(compactSizeTest, sizesBar) {
    const auto& c = GetParam();
    EXPECT_EQ(compactSize(c.scale, c.height, c.dpi), c.want);
}

// A usable scale beats the dpi: 440 × 1.25 = 550 and 120 × 1.25 = 150, even at 144 dpi. Without
// one the factor is dpi / 96, and the two ways round differently: 92.5 × 1.5 = 138.75 gives 139,
// while at 120 dpi 100.5 first becomes 101 and 101 × 1.25 = 126.25 is cut to 126.
INSTANTIATE_TEST_SUITE_P(
    cases, compactSizeTest,
    testing::Values(sizeCase{"defaultAt96", 0, 0, 96, {440, 92}}, sizeCase{"defaultAt144", 0, 0, 144, {660, 138}},
                    sizeCase{"dpiZeroIs96", 0, 0, 0, {440, 92}},
                    sizeCase{"pageScaleAndHeight", 1.25, 120, 96, {550, 150}},
                    sizeCase{"scaleWinsOverDpi", 1.25, 120, 144, {550, 150}},
                    sizeCase{"scaleRoundsHalfUp", 1.5, 92.5, 96, {660, 139}},
                    sizeCase{"dpiRoundsHeightThenTruncates", 0, 100.5, 120, {550, 126}},
                    sizeCase{"negativeHeightIsDefault", 0, -4, 96, {440, 92}},
                    sizeCase{"notANumberScaleUsesDpi", std::nan(""), 0, 144, {660, 138}},
                    sizeCase{"infiniteHeightGivesZero", 1, std::numeric_limits<double>::infinity(), 96, {440, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// The margin is 16 pixels at 96 dpi and 24 at 144: 1920 - 16 = 1904 and 1920 - 24 = 1896. A dpi of
// 0 counts as 96.
TEST(compactRectTest, defaultPlaceInsetByScaledMargin) {
    EXPECT_EQ(compactDefaultRect(work1080, 96, {440, 92}), (Rect{1464, 932, 1904, 1024}));
    EXPECT_EQ(compactDefaultRect(work1080, 144, {660, 138}), (Rect{1236, 878, 1896, 1016}));
    EXPECT_EQ(compactDefaultRect(fallbackWorkArea, 0, {440, 92}), (Rect{824, 612, 1264, 704}));
}

// Left and bottom stay, so the top becomes 132 - 150 = -18; keeping the bar on screen is not done
// at this step.
TEST(compactRectTest, storedRectangleReusedByBottomLeftCorner) {
    EXPECT_EQ(compactCandidateRect({40, 40, 480, 132}, {550, 150}), (Rect{40, -18, 590, 132}));
    EXPECT_EQ(compactCandidateRect({40, 40, 480, 132}, {440, 92}), (Rect{40, 40, 480, 132}));
}

// Right and bottom stay: 1904 - 550 = 1354 and 1024 - 150 = 874. Going back to the smaller size
// restores the first rectangle.
TEST(compactRectTest, refitGrowsUpAndLeft) {
    EXPECT_EQ(refitRect({1464, 932, 1904, 1024}, {550, 150}), (Rect{1354, 874, 1904, 1024}));
    EXPECT_EQ(refitRect({1354, 874, 1904, 1024}, {440, 92}), (Rect{1464, 932, 1904, 1024}));
}

// The cursor's way from its starting point is added to the starting rectangle: -150 and -90 turn
// 40, 40 into -110, -50.
TEST(dragTest, followsCursorOffset) {
    dragState d{true, {100, 100}, {40, 40, 480, 132}, {}, false};
    EXPECT_EQ(draggedRect(d, {-50, 10}), (Rect{-110, -50, 330, 42}));
    EXPECT_EQ(draggedRect(d, {5100, 5100}), (Rect{5040, 5040, 5480, 5132}));
    EXPECT_EQ(draggedRect(d, {100, 100}), d.startRect);
}

TEST(dragTest, endsAfterTwentySeconds) {
    auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    dragState d{true, {}, {}, start, false};
    EXPECT_TRUE(dragWithinLimit(d, start + std::chrono::seconds(20)));
    EXPECT_FALSE(dragWithinLimit(d, start + std::chrono::seconds(20) + std::chrono::milliseconds(1)));
}

}  // namespace
