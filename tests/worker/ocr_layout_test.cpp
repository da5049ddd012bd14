#include "ocr_layout.h"

#include <gtest/gtest.h>

namespace {

ocrLine piece(int left, int top, int right, int bottom, std::string text) {
    return {Rect{left, top, right, bottom}, std::move(text), 0.9f};
}

std::vector<std::string> blockTexts(std::vector<ocrLine> lines) {
    std::vector<std::string> out;
    for (const ocrBlock& b : groupLines(std::move(lines))) out.push_back(b.text());
    return out;
}

TEST(GroupLines, JoinsPiecesOfARowUpToOneLineHeightApart) {
    struct Case {
        const char* what;
        std::vector<ocrLine> lines;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"gap of one line height", {piece(70, 0, 100, 20, "AMD"), piece(0, 2, 50, 20, "Dry")}, {"Dry AMD"}},
        {"one pixel more: another column", {piece(0, 0, 50, 20, "Code"), piece(71, 0, 100, 20, "H35.31")},
         {"Code", "H35.31"}},
        {"each middle at the other's edge: same row", {piece(0, 0, 50, 20, "a"), piece(55, 10, 90, 30, "b")}, {"a b"}},
        {"one pixel lower: rows of one block", {piece(0, 0, 50, 20, "a"), piece(20, 11, 90, 31, "b")}, {"a\nb"}},
        {"a tall piece's middle beside a short one's extent", {piece(0, 0, 50, 10, "a"), piece(55, 0, 90, 40, "b")},
         {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blockTexts(c.lines), c.blocks) << c.what;
}

TEST(GroupLines, GathersRowsThatFollowCloselyIntoBlocks) {
    struct Case {
        const char* what;
        std::vector<ocrLine> lines;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"space of 0.8 line heights", {piece(0, 0, 100, 20, "Plan:"), piece(10, 36, 90, 56, "refer")}, {"Plan:\nrefer"}},
        {"one pixel more", {piece(0, 0, 100, 20, "Plan:"), piece(10, 37, 90, 57, "refer")}, {"Plan:", "refer"}},
        {"side by side columns", {piece(0, 0, 100, 20, "left"), piece(300, 30, 400, 50, "right")}, {"left", "right"}},
        {"empty text and empty boxes dropped", {piece(0, 0, 100, 20, ""), piece(0, 30, 0, 50, "x")}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(blockTexts(c.lines), c.blocks) << c.what;
}

TEST(GroupLines, OrdersColumnsOfOneRowLeftToRightWhateverTheirTops) {
    struct Case {
        const char* what;
        std::vector<ocrLine> lines;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"tops a few pixels apart",
         {piece(300, 2, 400, 22, "Eye: OS"), piece(150, 5, 250, 25, "Dry eye: no"), piece(0, 4, 100, 22, "Dilated: no")},
         {"Dilated: no", "Dry eye: no", "Eye: OS"}},
        {"a code with a description that reaches lower",
         {piece(200, 0, 400, 24, "Type 2 diabetes, OU"), piece(0, 2, 80, 20, "H40.1131")},
         {"H40.1131", "Type 2 diabetes, OU"}},
        {"a middle at the first's bottom: same row", {piece(0, 10, 100, 30, "left"), piece(300, 0, 400, 20, "right")},
         {"left", "right"}},
        {"one pixel lower: the next row", {piece(0, 11, 100, 31, "left"), piece(300, 0, 400, 20, "right")},
         {"right", "left"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blockTexts(c.lines), c.blocks) << c.what;
}

TEST(GroupLines, GivesEachBlockItsBoundsInReadingOrder) {
    auto blocks = groupLines({piece(300, 0, 400, 20, "right"), piece(0, 0, 100, 20, "left"),
                              piece(0, 30, 120, 50, "left two")});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text(), "left\nleft two");
    EXPECT_EQ(blocks[0].bounds, (Rect{0, 0, 120, 50}));
    EXPECT_EQ(blocks[1].bounds, (Rect{300, 0, 400, 20}));
}

}  // namespace
