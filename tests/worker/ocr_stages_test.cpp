// The recognition stages on small arrays: detection input and output, cutting lines,
// recognition input, direction check, dictionary, CTC decoding and PNM images.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ocr_detect.h"
#include "ocr_read.h"
#include "rect.h"

namespace {

rgbImage gradient(int width, int height) {
    rgbImage image = blankImage(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.at(x, y)[0] = std::uint8_t(x * 10);
            image.at(x, y)[1] = std::uint8_t(y * 10);
            image.at(x, y)[2] = 7;
        }
    return image;
}

TEST(DetectionTensor, PadsToMultiplesOf32AndScalesDownToTheLongerSide) {
    struct Case {
        int width, height, maxSide, wantWidth, wantHeight;
        float scale;
    };
    const Case cases[] = {
        {100, 50, 960, 128, 64, 1},      // never scaled up, padded
        {10, 10, 960, 32, 32, 1},
        {64, 33, 960, 64, 64, 1},        // one past a multiple of 32
        {960, 40, 960, 960, 64, 1},      // the longer side at the limit stays
        {1920, 40, 960, 960, 32, 2},     // beyond it is scaled down
        {2000, 1000, 960, 960, 480, 2000.f / 960},
    };
    for (const Case& c : cases) {
        detectionInput in = detectionTensor(blankImage(c.width, c.height, 255), c.maxSide);
        EXPECT_EQ(in.input.shape, (std::vector<std::int64_t>{1, 3, c.wantHeight, c.wantWidth})) << c.width << "x" << c.height;
        EXPECT_EQ(in.input.values.size(), in.input.elements());
        EXPECT_FLOAT_EQ(in.scaleX, c.scale);
        EXPECT_NEAR(in.scaleY, c.scale, 0.03f);
    }
}

TEST(DetectionTensor, ScalesDownToAPixelCountKeepingAWideStripsScale) {
    // 800 x 640 pixels at most, the longer side at most 1,600.
    struct Case {
        int width, height, wantWidth, wantHeight;
        float scale;
    };
    const Case cases[] = {
        {1000, 800, 800, 640, 1.25f},          // scaled by the pixel count, as by 800 a side
        {1000, 512, 1024, 512, 1},             // 512,000 pixels, the limit: unscaled
        {1000, 513, 1024, 512, 1000.f / 999},  // one row more: scaled
        {1400, 50, 1408, 64, 1},               // a wide strip keeps its scale
        {3200, 50, 1600, 32, 2},               // up to the longer side's limit
    };
    for (const Case& c : cases) {
        detectionInput in = detectionTensor(blankImage(c.width, c.height, 255), 1600, 800 * 640);
        EXPECT_EQ(in.input.shape, (std::vector<std::int64_t>{1, 3, c.wantHeight, c.wantWidth})) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(in.scaleX, c.scale) << c.width << "x" << c.height;
    }
}

TEST(DetectionTensor, PadsWithTheBackground) {
    rgbImage image = blankImage(40, 20, 200);
    image.at(39, 19)[0] = 0;  // a dark pixel in the far corner is not the background
    detectionInput in = detectionTensor(image, 960);
    std::size_t plane = 64 * 32;
    float background = (200 / 255.f - 0.406f) / 0.225f;       // red, channel 2
    EXPECT_FLOAT_EQ(in.input.values[2 * plane + 31 * 64 + 63], background);
    EXPECT_FLOAT_EQ(in.input.values[2 * plane + 19 * 64 + 39], (0 - 0.406f) / 0.225f);
}

TEST(DetectionTensor, InvertsAMostlyDarkImage) {
    // 32 x 32 = 1024 pixels: half of them dark is not mostly dark, one more is.
    struct Case {
        int darkPixels;
        bool inverted;
    };
    for (Case c : {Case{512, false}, Case{513, true}}) {
        rgbImage image = blankImage(32, 32, 230);
        for (int i = 0; i < c.darkPixels; ++i) std::fill_n(&image.pixels[std::size_t(i) * 3], 3, std::uint8_t(20));
        EXPECT_EQ(mostlyDark(image), c.inverted) << c.darkPixels;
        detectionInput in = detectionTensor(image, 960);
        std::uint8_t seen = c.inverted ? 255 - 230 : 230;  // the last pixel is light
        EXPECT_FLOAT_EQ(in.input.values[1023], (seen / 255.f - 0.485f) / 0.229f) << c.darkPixels;
    }
}

TEST(DetectionTensor, NormalisesBlueGreenRedWithTheTrainingMeanAndSpread) {
    rgbImage orange = blankImage(32, 32, 0);  // light enough to go in as it is
    for (std::size_t i = 0; i < orange.pixels.size(); i += 3) orange.pixels[i] = 255, orange.pixels[i + 1] = 204;
    detectionInput in = detectionTensor(orange, 960);
    std::size_t plane = 32 * 32;
    EXPECT_FLOAT_EQ(in.input.values[0], (0 - 0.485f) / 0.229f);                   // blue
    EXPECT_FLOAT_EQ(in.input.values[plane], (204 / 255.f - 0.456f) / 0.224f);     // green
    EXPECT_FLOAT_EQ(in.input.values[2 * plane + 5], (1 - 0.406f) / 0.225f);       // red
}

// A map with rectangles of one probability each.
struct filled {
    int left, top, right, bottom;  // inclusive
    float probability;
};
probabilityMap mapWith(int width, int height, std::initializer_list<filled> boxes) {
    probabilityMap map{width, height, std::vector<float>(std::size_t(width) * height, 0.f)};
    for (const filled& b : boxes)
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x = b.left; x <= b.right; ++x) map.values[y * width + x] = b.probability;
    return map;
}

Rect boundsOfQuad(const quad& q) {
    Rect r{int(q[0].x), int(q[0].y), int(q[0].x), int(q[0].y)};
    for (point p : q) {
        r.Left = std::min(r.Left, int(p.x)), r.Top = std::min(r.Top, int(p.y));
        r.Right = std::max(r.Right, int(p.x)), r.Bottom = std::max(r.Bottom, int(p.y));
    }
    return r;
}

TEST(FindTextLines, GrowsEachRegionBackAndScalesItToTheImage) {
    // Centres span 19 x 4: grown by 19 * 4 * 1.6 / 46 = 2.64 on each side, then doubled.
    probabilityMap map = mapWith(40, 20, {{10, 5, 29, 9, 0.9f}});
    auto lines = findTextLines(map, detectionSettings{}, 2.f, 2.f, 80, 40);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(boundsOfQuad(lines[0]), (Rect{15, 5, 63, 23}));
    EXPECT_LT(lines[0][0].x, lines[0][1].x);  // corners in reading order
    EXPECT_LT(lines[0][0].y, lines[0][3].y);
}

TEST(FindTextLines, KeepsRegionsAtTheLimitsAndDropsThoseBelow) {
    struct Case {
        const char* what;
        filled box;
        std::size_t lines;
    };
    const Case cases[] = {
        {"four rows: shorter side 3, the minimum", {2, 2, 30, 5, 0.9f}, 1},
        {"three rows: shorter side 2", {2, 2, 30, 4, 0.9f}, 0},
        {"mean probability at the box threshold", {2, 2, 30, 8, 0.6f}, 1},
        {"just under it", {2, 2, 30, 8, 0.59f}, 0},
        {"at the pixel threshold: not text", {2, 2, 30, 8, 0.3f}, 0},
    };
    for (const Case& c : cases) {
        probabilityMap map = mapWith(40, 20, {c.box});
        EXPECT_EQ(findTextLines(map, detectionSettings{}, 1, 1, 40, 20).size(), c.lines) << c.what;
    }
}

TEST(FindTextLines, OrdersLinesTopToBottomThenLeftToRight) {
    probabilityMap map = mapWith(100, 40, {{60, 4, 90, 9, 0.9f}, {5, 25, 40, 30, 0.9f}, {5, 5, 40, 10, 0.9f}});
    auto lines = findTextLines(map, detectionSettings{}, 1, 1, 100, 40);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_LT(lines[0][0].x, 10);  // the left piece of the first row, though a pixel lower
    EXPECT_GT(lines[1][0].x, 50);
    EXPECT_GT(lines[2][0].y, 15);
}

TEST(FindTextLines, AnswersNothingForAMapOfTheWrongShape) {
    EXPECT_TRUE(findTextLines(probabilityMap{10, 10, {}}, detectionSettings{}, 1, 1, 10, 10).empty());
    EXPECT_TRUE(mapOfOutput(tensor{{1, 2, 4, 4}, std::vector<float>(32)}).values.empty());
    EXPECT_TRUE(mapOfOutput(tensor{{1, 1, 4, 4}, std::vector<float>(15)}).values.empty());
    EXPECT_EQ(mapOfOutput(tensor{{1, 1, 2, 3}, std::vector<float>(6)}).width, 3);
}

TEST(SmallestRectangle, FollowsATiltedRegion) {
    // A rectangle at 45 degrees with its inside points.
    std::vector<point> pts{{0, 0}, {4, 4}, {2, 6}, {-2, 2}, {1, 2}, {2, 3}};
    quad q = smallestRectangle(pts);
    std::vector<point> corners(q.begin(), q.end());
    for (point want : {point{0, 0}, point{4, 4}, point{2, 6}, point{-2, 2}}) {
        bool found = false;
        for (point p : corners) found = found || (std::abs(p.x - want.x) < 1e-4 && std::abs(p.y - want.y) < 1e-4);
        EXPECT_TRUE(found) << want.x << "," << want.y;
    }
}

TEST(CutLine, StraightensTheQuadAndTurnsTallLines) {
    rgbImage image = gradient(20, 20);
    rgbImage flat = cutLine(image, {point{2, 3}, point{12, 3}, point{12, 7}, point{2, 7}}, 0);
    EXPECT_EQ(flat.width, 10);
    EXPECT_EQ(flat.height, 4);
    EXPECT_EQ(flat.at(0, 0)[0], image.at(2, 3)[0]);
    EXPECT_EQ(flat.at(9, 3)[1], image.at(12, 7)[1]);

    // With a margin of a quarter of the height: a pixel more above and below.
    rgbImage grown = cutLine(image, {point{2, 4}, point{12, 4}, point{12, 8}, point{2, 8}}, 0.25f);
    EXPECT_EQ(grown.width, 10);
    EXPECT_EQ(grown.height, 6);
    EXPECT_EQ(grown.at(0, 0)[1], image.at(2, 3)[1]);
    EXPECT_EQ(grown.at(0, 5)[1], image.at(2, 9)[1]);

    struct Case {
        float height;
        bool turned;
    };
    for (Case c : {Case{15, true}, Case{14, false}}) {  // 1.5 times the width of 10, and just under
        rgbImage cut = cutLine(image, {point{2, 2}, point{12, 2}, point{12, 2 + c.height}, point{2, 2 + c.height}});
        EXPECT_EQ(cut.width < cut.height, !c.turned) << c.height;
    }
}

// A light line image with dark rectangles (inclusive bounds).
rgbImage inked(int width, int height, std::initializer_list<std::array<int, 4>> boxes, std::uint8_t ink = 20) {
    rgbImage image = blankImage(width, height, 240);
    for (const auto& b : boxes)
        for (int y = b[1]; y <= b[3]; ++y)
            for (int x = b[0]; x <= b[2]; ++x) std::fill_n(image.at(x, y), 3, ink);
    return image;
}

TEST(PadLine, CutsToTheLinesInkAndSetsItOnAMarginOfItsBackground) {
    // Ink rows 5..14 (10 high), columns 8..47; a stroke of the line above in rows 0..1.
    rgbImage line = inked(60, 20, {{8, 5, 47, 14}, {20, 0, 24, 1}});
    rgbImage padded = padLine(line, 0.3f);
    EXPECT_EQ(padded.width, 40 + 2 * 3);
    EXPECT_EQ(padded.height, 10 + 2 * 3);
    EXPECT_EQ(padded.at(0, 0)[0], 240);   // the margin has the background
    EXPECT_EQ(padded.at(3, 3)[0], 20);    // the ink's corner

    // The line's band is the run of rows with the most ink, wherever it lies.
    rgbImage low = inked(60, 20, {{8, 1, 12, 3}, {8, 8, 47, 17}});
    EXPECT_EQ(padLine(low, 0.f).height, 10);

    // Faint noise only is no ink: the line keeps its size and gets the margin.
    rgbImage faint = inked(30, 10, {{5, 2, 9, 6}}, 210);
    EXPECT_EQ(padLine(faint, 0.5f).height, 10 + 2 * 5);
    // The background is the median of the edge, even with ink touching it.
    rgbImage touching = inked(30, 20, {{0, 0, 29, 0}, {5, 5, 20, 12}});
    EXPECT_EQ(padLine(touching, 1.f).at(0, 0)[0], 240);
}

TEST(LineTensor, ScalesToTheFixedHeightAndPadsToTheWidestLine) {
    rgbImage white = blankImage(96, 24, 255);  // 192 wide at height 48
    rgbImage longLine = blankImage(3000, 10, 0);
    tensor t = lineTensor({&white}, 320, maxLineWidth);
    EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 48, 320}));
    EXPECT_FLOAT_EQ(t.values[191], 1.f);  // last pixel of the line
    EXPECT_FLOAT_EQ(t.values[192], 0.f);  // padding

    tensor both = lineTensor({&white, &longLine}, 320, maxLineWidth);
    EXPECT_EQ(both.shape, (std::vector<std::int64_t>{2, 3, 48, maxLineWidth}));  // squeezed to the limit
    EXPECT_FLOAT_EQ(both.values[3 * 48 * maxLineWidth], -1.f);                   // black
}

TEST(UpsideDown, NeedsTheSecondClassAtTheThreshold) {
    tensor out{{4, 2}, {0.05f, 0.95f, 0.1f, 0.9f, 0.11f, 0.89f, 0.9f, 0.1f}};
    EXPECT_EQ(upsideDown(out, 0.9f), (std::vector<bool>{true, true, false, false}));
    EXPECT_TRUE(upsideDown(tensor{{1, 3}, {0, 0, 1}}, 0.9f).empty());
}

TEST(Dictionary, AddsTheBlankAndTheSpace) {
    auto dict = parseDictionary("a\r\nb\nH\n");
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->symbols, (std::vector<std::string>{"", "a", "b", "H", " "}));
    EXPECT_TRUE(parseDictionary("a\nb"));  // no final line break
    EXPECT_FALSE(parseDictionary(""));
    EXPECT_FALSE(parseDictionary("a\n\nb\n"));
}

TEST(DecodeLines, MergesRepeatsAndDropsBlanks) {
    dictionary dict{{"", "a", "b", " "}};
    // Steps: a a blank a b b space -> "aab ".
    auto row = [](int best) {
        std::vector<float> r(4, 0.1f);
        r[best] = 0.7f;
        return r;
    };
    tensor out{{2, 7, 4}, {}};
    for (int best : {1, 1, 0, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0}) {
        std::vector<float> r = row(best);
        out.values.insert(out.values.end(), r.begin(), r.end());
    }
    auto lines = decodeLines(out, dict);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "aab ");
    EXPECT_FLOAT_EQ(lines[0].confidence, 0.7f);
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[1].confidence, 0.f);

    EXPECT_TRUE(decodeLines(tensor{{1, 7, 5}, std::vector<float>(35)}, dict).empty());  // another dictionary
}

TEST(DecodePnm, ReadsGreyAndColourAndNamesWhatIsWrong) {
    auto grey = decodePnm(std::string("P5\n# made by hand\n2 1\n255\n") + char(10) + char(200));
    ASSERT_TRUE(grey) << grey.error().text;
    EXPECT_EQ(grey->width, 2);
    EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{10, 10, 10, 200, 200, 200}));
    auto colour = decodePnm(std::string("P6 1 1 255 ") + "abc");
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->pixels, (std::vector<std::uint8_t>{'a', 'b', 'c'}));

    struct Case {
        std::string bytes, error;
    };
    const Case cases[] = {
        {"P2 1 1 255 1", "not a binary PGM or PPM image"},
        {"P5 0 1 255 x", "image size missing or out of range"},
        {"P5 1234567 1 255 x", "image size missing or out of range"},
        {"P5 1 1 65535 xx", "only 8-bit images are read"},
        {"P5 2 2 255 abc", "image data shorter than its size"},
        {"P5 1 1 255", "image header unfinished"},
    };
    for (const Case& c : cases) {
        auto decoded = decodePnm(c.bytes);
        ASSERT_FALSE(decoded) << c.bytes;
        EXPECT_EQ(decoded.error().text, c.error) << c.bytes;
    }
}

}  // namespace
