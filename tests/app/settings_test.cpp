/*
 * Checks what a load and save makes of a settings file on disk, and the rectangle arithmetic that
 * places the panel on a monitor. The file tests write into a test folder, go through loadSettings
 * and saveSettings, and compare the exact text left behind. The arithmetic tests are tables of
 * cases, each table fed to one function with no window involved. Rectangles are given by their
 * edges, so a width is Right minus Left, and edges can be negative on a monitor left of the
 * primary one.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "files.h"
#include "settings_file_cases.h"
#include "test_folder.h"

namespace {

constexpr Rect work1080{0, 0, 1920, 1040};

class settingsFileTest : public testing::TestWithParam<settingsFileCase> {};

TEST_P(settingsFileTest, survivesLoadAndSave) {
    testFolder dir;
    std::string path = dir.file("settings.json");
    // An empty text means the file must not exist at all, which is a different case from an
    // existing file without content.
    if (!GetParam().before.empty()) {
        ASSERT_TRUE(writeWholeFile(path, GetParam().before));
    }
    // Loading has to yield a usable record even from a missing or malformed file, because its
    // result goes straight into the save.
    ASSERT_TRUE(saveSettings(path, loadSettings(path)));
    auto after = readWholeFile(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, GetParam().after);
    // The save goes through a .tmp file beside the target, and a successful one must not leave it
    // behind.
    EXPECT_FALSE(std::filesystem::exists(fsPath(path + ".tmp")));
}

INSTANTIATE_TEST_SUITE_P(files, settingsFileTest, testing::ValuesIn(settingsFileCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(settingsSaveTest, staleTemporaryFileIsReplaced) {
    testFolder dir;
    std::string path = dir.file("settings.json");
    // Leftovers of an interrupted save must neither block the next save nor end up in its result.
    ASSERT_TRUE(writeWholeFile(path + ".tmp", "half a file"));
    Settings s;
    s.KeepOnTop = false;
    ASSERT_TRUE(saveSettings(path, s));
    // Only fields that are set get written. This record did not come from loadSettings, so it has
    // no layout entry, unlike the results in the file cases.
    EXPECT_EQ(*readWholeFile(path), "{\n  \"keepOnTop\": false\n}");
    EXPECT_FALSE(std::filesystem::exists(fsPath(path + ".tmp")));
}

TEST(settingsSaveTest, failedSaveLeavesOldFile) {
    testFolder dir;
    std::string path = dir.file("settings.json");
    ASSERT_TRUE(writeWholeFile(path, "{\"layout\":2}"));
    // A folder in the way of the temporary file makes the write fail.
    std::filesystem::create_directory(fsPath(path + ".tmp"));
    Settings s;
    s.AlwaysOnTop = true;
    // The save has to fail before it touches settings.json, so that the old text survives
    // unchanged.
    EXPECT_FALSE(saveSettings(path, s));
    EXPECT_EQ(*readWholeFile(path), "{\"layout\":2}");
}

TEST(settingsSaveTest, emptyRecordIsAnEmptyObject) { EXPECT_EQ(encodeSettings(Settings{}), "{}"); }

struct scaleCase {
    const char* name;
    int pixels, dpi, want;
};

class scaleTest : public testing::TestWithParam<scaleCase> {};

// The result is pixels * dpi / 96: 480 at 144 gives 69120 / 96 = 720. A dpi of 0 counts as 96, so
// 720 stays 720.
TEST_P(scaleTest, truncates) { EXPECT_EQ(scaleForDpi(GetParam().pixels, GetParam().dpi), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(cases, scaleTest,
                         testing::Values(scaleCase{"at96", 480, 96, 480}, scaleCase{"at144", 480, 144, 720},
                                         scaleCase{"dpiZeroIs96", 720, 0, 720}, scaleCase{"truncatesAt120", 92, 120, 115},
                                         scaleCase{"truncatesAt168", 16, 168, 28}),
                         [](const auto& p) { return std::string(p.param.name); });

struct dockCase {
    const char* name;
    Rect work;
    int dpi;
    Rect want;
};

class defaultBoundsTest : public testing::TestWithParam<dockCase> {};

// The panel sits in the bottom right corner of the work area and is cut to the area's size. At 96
// dpi it is 480 by 720, so Left is 1920 - 480 = 1440 and Top is 1040 - 720 = 320. At 144 it would
// be 720 by 1080; the height is limited to 1040, which puts Top at 0.
TEST_P(defaultBoundsTest, docksBottomRight) {
    EXPECT_EQ(defaultBounds(GetParam().work, GetParam().dpi, defaultPanelWidth, defaultPanelHeight), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, defaultBoundsTest,
    testing::Values(dockCase{"at96", work1080, 96, {1440, 320, 1920, 1040}},
                    dockCase{"at144HeightLimited", work1080, 144, {1200, 0, 1920, 1040}},
                    dockCase{"dpiZeroIs96", work1080, 0, {1440, 320, 1920, 1040}},
                    dockCase{"secondMonitorLeft", {-1280, 100, 0, 820}, 96, {-480, 100, 0, 820}},
                    dockCase{"fallbackArea", fallbackWorkArea, 96, {800, 0, 1280, 720}}),
    [](const auto& p) { return std::string(p.param.name); });

struct trackCase {
    const char* name;
    Rect work;
    int dpi;
    pixelSize want;
};

class minimumTrackSizeTest : public testing::TestWithParam<trackCase> {};

// The scaled minimum is limited on each axis separately. At 144 dpi 340 by 480 becomes 510 by 720,
// and an area 500 wide cuts only the width. An area of zero size sets no limit, otherwise the
// minimum would drop to 0 by 0.
TEST_P(minimumTrackSizeTest, neverExceedsWorkArea) {
    EXPECT_EQ(minimumTrackSize(GetParam().work, GetParam().dpi, minimumPanelWidth, minimumPanelHeight), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(cases, minimumTrackSizeTest,
                         testing::Values(trackCase{"ampleAt144", {0, 0, 3840, 2100}, 144, {510, 720}},
                                         trackCase{"shortAreaAt96", {0, 0, 1280, 400}, 96, {340, 400}},
                                         trackCase{"narrowAreaAt144", {0, 0, 500, 2000}, 144, {500, 720}},
                                         trackCase{"noAreaNoLimit", {0, 0, 0, 0}, 96, {340, 480}}),
                         [](const auto& p) { return std::string(p.param.name); });

struct fitCase {
    const char* name;
    Rect r;
    Rect work;
    std::optional<Rect> want;
};

class fitBoundsTest : public testing::TestWithParam<fitCase> {};

// Bounds are refused when too little of them overlaps the work area on either axis: 100 pixels is
// not enough, 120 is. Accepted bounds are first cut to the area's size and then moved fully
// inside, so Left 1800 with width 480 becomes 1440. The rectangle over the whole 32-bit range is
// refused as well; its width, 4294967295, does not fit in 32 bits.
TEST_P(fitBoundsTest, keepsOnlyVisibleBounds) {
    EXPECT_EQ(fitBounds(GetParam().r, GetParam().work, leastVisiblePanel), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, fitBoundsTest,
    testing::Values(fitCase{"insideKept", {100, 100, 580, 820}, work1080, Rect{100, 100, 580, 820}},
                    fitCase{"overlap100Refused", {1820, 100, 2300, 820}, work1080, std::nullopt},
                    fitCase{"overlap120MovedInside", {1800, 100, 2280, 820}, work1080, Rect{1440, 100, 1920, 820}},
                    fitCase{"overlap120LeftMovedInside", {-360, 100, 120, 820}, work1080, Rect{0, 100, 480, 820}},
                    fitCase{"verticalOverlapTooSmall", {100, 960, 580, 1680}, work1080, std::nullopt},
                    fitCase{"oversizedShrunkAndMoved", {-50, -50, 2950, 2950}, work1080, Rect{0, 0, 1920, 1040}},
                    fitCase{"emptyRefused", {100, 100, 100, 820}, work1080, std::nullopt},
                    fitCase{"emptyAreaRefused", {100, 100, 580, 820}, {0, 0, 0, 0}, std::nullopt},
                    fitCase{"whole32BitRange",
                            {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
                            work1080, std::nullopt},
                    fitCase{"farAwayRefused", {2000000000, 5, 2000000480, 725}, work1080, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct clampCase {
    const char* name;
    Rect r;
    Rect work;
    Rect want;
};

class clampIntoTest : public testing::TestWithParam<clampCase> {};

// Unlike fitBounds this never refuses; it finds a place however far away the rectangle is. The
// size is kept where it fits, so a 440 by 92 rectangle past the bottom right lands at 1920 - 440 =
// 1480 and 1040 - 92 = 948.
TEST_P(clampIntoTest, movesInside) { EXPECT_EQ(clampInto(GetParam().r, GetParam().work), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    cases, clampIntoTest,
    testing::Values(clampCase{"unchangedInside", {10, 10, 450, 102}, work1080, {10, 10, 450, 102}},
                    clampCase{"pastRightAndBottom", {6500, 5500, 6940, 5592}, work1080, {1480, 948, 1920, 1040}},
                    clampCase{"pastLeftAndTop", {-110, -50, 330, 42}, work1080, {0, 0, 440, 92}},
                    clampCase{"widerThanArea", {-10, 0, 2000, 50}, work1080, {0, 0, 1920, 50}},
                    clampCase{"offsetArea", {0, 0, 440, 92}, {1920, 0, 3840, 1040}, {1920, 0, 2360, 92}},
                    clampCase{"extremeEdges",
                              {std::numeric_limits<std::int32_t>::max() - 10, 0, std::numeric_limits<std::int32_t>::max(), 92},
                              work1080, {1910, 0, 1920, 92}}),
    [](const auto& p) { return std::string(p.param.name); });

struct oversizedCase {
    const char* name;
    Rect r;
    std::optional<Rect> want;
};

class oversizedPanelTest : public testing::TestWithParam<oversizedCase> {};

// Size alone decides, not position: the first case reaches past the right edge yet stays as it is.
// A change touches only the axis that is too long, so a height of 1200 becomes 0 to 1040 while
// Left and Right are kept. An empty rectangle is left alone even at a height of 5000.
TEST_P(oversizedPanelTest, changesOnlyOversizedPanels) {
    EXPECT_EQ(oversizedPanelBounds(GetParam().r, work1080), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(cases, oversizedPanelTest,
                         testing::Values(oversizedCase{"fitsNoChange", {1500, 900, 1980, 1620}, std::nullopt},
                                         oversizedCase{"exactAreaNoChange", {0, 0, 1920, 1040}, std::nullopt},
                                         oversizedCase{"tooTall", {1440, -100, 1920, 1100}, Rect{1440, 0, 1920, 1040}},
                                         oversizedCase{"tooWide", {-10, 10, 1930, 730}, Rect{0, 10, 1920, 730}},
                                         oversizedCase{"emptyNoChange", {0, 0, 0, 5000}, std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(rectTextTest, printsFieldNames) {
    EXPECT_EQ(rectText({1440, 320, 1920, 1040}), "{Left:1440 Top:320 Right:1920 Bottom:1040}");
    EXPECT_EQ(storedRectText(Rect{-4, 0, 1, 2}), "&{Left:-4 Top:0 Right:1 Bottom:2}");
    EXPECT_EQ(storedRectText(std::nullopt), "<nil>");
}

}  // namespace
