// What decoding keeps of each symbol and the corrections after it: Latin forms of the
// dictionary's full-width symbols, spaces from the gaps of the line image, and I/1, O/0
// inside tokens shaped like ICD-10 codes.
#include <gtest/gtest.h>

#include "ocr_read.h"

#include "decoded_lines.h"

namespace {

using decodedlines::lineOf;
using decodedlines::withAlternative;

TEST(LatinSymbol, MapsFullWidthFormsAndChinesePunctuation) {
    struct Case {
        const char* symbol;
        const char* latin;
    };
    const Case cases[] = {
        {"\uFF1A", ":"}, {"\uFF0C", ","}, {"\uFF08", "("}, {"\uFF09", ")"}, {"\uFF0E", "."},
        {"\uFF10", "0"}, {"\uFF21", "A"}, {"\uFF3F", "_"}, {"\uFF40", "`"}, {"\uFF5A", "z"},
        {"\uFF01", "!"},  // the first full-width form
        {"\uFF5E", "~"},  // the last
        {"\uFF00", "\uFF00"}, {"\uFF5F", "\uFF5F"},  // one before and one past: left as they are
        {"\u3000", " "}, {"\u3001", ","}, {"\u3002", "."},
        {"\u4E2D", "\u4E2D"}, {"a", "a"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(latinSymbol(c.symbol), c.latin) << c.symbol;
}

TEST(DecodeLines, KeepsEachSymbolsStepAndAlternativesInLatinForms) {
    dictionary dict{{"", "a", "\uFF1A", "b", "c", "d", " "}};
    // Three steps: a (0.6; then d 0.2, c 0.1, full-width colon 0.05), blank, colon (0.9).
    tensor out{{1, 3, 7},
               {0.02f, 0.6f, 0.05f, 0.01f, 0.1f, 0.2f, 0.02f,  //
                0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.01f, 0.01f,  //
                0.02f, 0.01f, 0.9f, 0.03f, 0.02f, 0.01f, 0.01f}};
    auto lines = decodeLines(out, dict);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "a:");
    ASSERT_EQ(lines[0].symbols.size(), 2u);
    const decodedSymbol& a = lines[0].symbols[0];
    EXPECT_EQ(a.step, 0);
    EXPECT_FLOAT_EQ(a.probability, 0.6f);
    ASSERT_EQ(a.alternatives.size(), keptAlternatives);
    EXPECT_EQ(a.alternatives[0].text, "d");
    EXPECT_FLOAT_EQ(a.alternatives[0].probability, 0.2f);
    EXPECT_EQ(a.alternatives[1].text, "c");
    EXPECT_EQ(a.alternatives[2].text, ":");  // the blank is no alternative
    EXPECT_EQ(lines[0].symbols[1].step, 2);

    // A dictionary of fewer symbols than alternatives kept.
    dictionary small{{"", "a", "b"}};
    auto two = decodeLines(tensor{{1, 1, 3}, {0.1f, 0.7f, 0.2f}}, small);
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(two[0].symbols.size(), 1u);
    ASSERT_EQ(two[0].symbols[0].alternatives.size(), 1u);
    EXPECT_EQ(two[0].symbols[0].alternatives[0].text, "b");
}

// Glyphs as dark blocks on light: for each symbol but a space a block 6 columns wide and
// 20 rows high, centred on its step's columns (8 a step).
rgbImage glyphs(const decodedLine& line) {
    rgbImage image = blankImage(line.symbols.back().step * 8 + 16, 30, 250);
    for (const decodedSymbol& symbol : line.symbols) {
        if (symbol.text == " ") continue;
        int centre = symbol.step * 8 + 4;
        for (int y = 5; y < 25; ++y)
            for (int x = centre - 3; x < centre + 3; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(10));
    }
    return image;
}

// A decoded line whose symbols stand at the given columns (one step a column), and its
// glyphs: for each symbol but a space a dark block 6 columns wide and 20 rows high centred
// there, so the blank run between neighbours is the distance of their centres less 6.
decodedLine lineAt(const std::string& text, const std::vector<int>& centres) {
    decodedLine line;
    for (std::size_t i = 0; i < text.size(); ++i) line.symbols.push_back({std::string(1, text[i]), centres[i], 0.9f, {}});
    line.text = text;
    return line;
}

rgbImage blocksAt(const decodedLine& line) {
    rgbImage image = blankImage(line.symbols.back().step + 16, 30, 250);
    for (const decodedSymbol& symbol : line.symbols) {
        if (symbol.text == " ") continue;
        for (int y = 5; y < 25; ++y)
            for (int x = symbol.step - 3; x < symbol.step + 3; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(10));
    }
    return image;
}

std::string spacedAt(const std::string& text, const std::vector<int>& centres, float minGap = 0.35f) {
    decodedLine line = lineAt(text, centres);
    return spaceByGaps(line, blocksAt(line), 1.f, minGap).text;
}

TEST(SpaceByGaps, PutsASpaceWhereTheGapStandsOutOfTheLinesOwnGaps) {
    // Ink 20 rows high: minGap 0.35 asks 7 columns. Letter gaps of 4 ask three times 4.
    struct Case {
        const char* what;
        const char* text;
        std::vector<int> centres;
        const char* spaced;
    };
    const Case cases[] = {
        {"a word gap three letter gaps wide", "abcd", {10, 20, 38, 48}, "ab cd"},
        {"one column less", "abcd", {10, 20, 37, 47}, "abcd"},
        {"a monospace advance beside a narrow glyph: wide, but no word gap", "excised",
         {10, 20, 30, 44, 54, 64, 74}, "excised"},
        {"the height alone at the limit, where the letters touch", "abcd", {10, 16, 29, 35}, "ab cd"},
        {"one column under the height's gap", "abcd", {10, 16, 28, 34}, "abcd"},
        // The model's own space 44 columns wide: 0.6 of it is 26.4.
        {"near the model's own spaces", "a bcd", {10, 30, 60, 70, 103}, "a bc d"},
        {"too far under them", "a bcd", {10, 30, 60, 70, 102}, "a bcd"},
    };
    for (const Case& c : cases) EXPECT_EQ(spacedAt(c.text, c.centres), c.spaced) << c.what;
}

TEST(SpaceByGaps, KeepsTheModelsSpacesAndLeavesNumbersAndPunctuationWhole) {
    struct Case {
        const char* what;
        const char* text;
        const char* spaced;
    };
    // Every gap 18 columns wide but one of 58 before the last symbol, letter gaps of
    // 4 elsewhere: the wide one is a space wherever one may stand.
    const Case cases[] = {
        {"a space already read", "ab c", "ab c"},
        {"digits", "2513", "2513"},
        {"a fraction and a grade", "2/3+", "2/3+"},
        {"a time", "9:40", "9:40"},
        {"a code's letter", "aI10", "aI10"},
        {"before a colon", "eye:", "eye:"},
        {"before a closing bracket", "(H1)", "(H1)"},
        {"after an opening bracket", "no(H", "no(H"},
        {"after a colon before a digit", "IOP:3", "IOP: 3"},
        {"a letter after a comma", "OU,R", "OU, R"},
    };
    for (const Case& c : cases) {
        std::vector<int> centres;
        for (std::size_t i = 0; i < std::string(c.text).size(); ++i) centres.push_back(10 + int(i) * 10);
        centres.back() += 54;
        EXPECT_EQ(spacedAt(c.text, centres), c.spaced) << c.what;
    }
}

TEST(SpaceByGaps, LeavesALineWithoutInkOrSymbolsAlone) {
    decodedLine line = lineOf("ab");
    EXPECT_EQ(spaceByGaps(line, blankImage(40, 10, 255), 8.f, 0.1f).text, "ab");
    EXPECT_EQ(spaceByGaps(lineOf("a"), glyphs(lineOf("a")), 8.f, 0.1f).text, "a");
    EXPECT_EQ(spaceByGaps(line, rgbImage{}, 8.f, 0.1f).text, "ab");
}

// A line whose first symbol had the given alternative.
decodedLine withFirstAlternative(const std::string& text, const std::string& alternative, float probability) {
    decodedLine line = lineOf(text);
    line.symbols[0].alternatives.push_back({"x", probability * 2});
    line.symbols[0].alternatives.push_back({alternative, probability});
    return line;
}

TEST(FixCodeLookalikes, FixesOnlyWhereTheShapeLeavesOneReading) {
    struct Case {
        const char* what;
        decodedLine line;
        const char* fixed;
    };
    // No image: the glyphs cannot be measured, so a "1" needs the evidence of any other.
    const Case cases[] = {
        {"l first: never a word before digits", lineOf("l10 Essential hypertension"), "I10 Essential hypertension"},
        {"bar first", lineOf("|10"), "I10"},
        {"1 first with I among the alternatives", withFirstAlternative("110", "I", 0.02f), "I10"},
        {"with l", withFirstAlternative("110", "l", 0.2f), "I10"},
        {"just under the evidence needed", withFirstAlternative("110", "I", 0.0199f), "110"},
        {"no evidence: a number", lineOf("110 mg"), "110 mg"},
        {"a bracket read for the I", withFirstAlternative("[10 Essential", "I", 0.1f), "I10 Essential"},
        {"a number in brackets stays", withFirstAlternative("[10]", "I", 0.1f), "[10]"},
        {"0 first with O among the alternatives", withFirstAlternative("010.0", "O", 0.05f), "O10.0"},
        {"O in the digits' places", lineOf("HO5.1"), "H05.1"},
        {"I in the third place", lineOf("H2I.0"), "H21.0"},
        {"lower case after the dot", lineOf("H35.3l3o"), "H35.3130"},
        {"capital I after the dot stays: codes have letters there", lineOf("H35.3I"), "H35.3I"},
        {"A or B in the third place after a digit", lineOf("M1A.0"), "M1A.0"},
        {"words of capitals stay words", lineOf("IOL SIB MOA"), "IOL SIB MOA"},
        {"in brackets and before punctuation", lineOf("(HO5.1), H3O."), "(H05.1), H30."},
        {"four places after the dot, the most a code has", lineOf("H35.3l3l"), "H35.3131"},
        {"five: no code", lineOf("H35.3l3l1"), "H35.3l3l1"},
        {"two places: no code", lineOf("lO"), "lO"},
        {"no dot before the rest: no code", lineOf("HO5l"), "HO5l"},
        {"a small first letter", lineOf("zo1.00 Encounter"), "Z01.00 Encounter"},
        {"a small first letter without a dot", lineOf("HTN (i10)"), "HTN (I10)"},
        {"a small x is a multiplier", lineOf("magnified x10"), "magnified x10"},
        {"a small q a dosing interval", lineOf("q12 weeks"), "q12 weeks"},
        {"a small letter before a third place that is none", lineOf("HbA1c a1c"), "HbA1c a1c"},
        {"7 first with Z among the alternatives", withFirstAlternative("783.518", "Z", 0.02f), "Z83.518"},
        {"2 first with z among them", withFirstAlternative("201.00", "z", 0.05f), "Z01.00"},
        {"7 first just under the evidence: a number", withFirstAlternative("783.518", "Z", 0.0199f), "783.518"},
        {"Z in a digit's place", lineOf("HZ5.13"), "H25.13"},
        {"after a colon", lineOf("Dx:l10,HO5.1"), "Dx:I10,H05.1"},
        {"after a slash", lineOf("HTN/l10"), "HTN/I10"},
        {"an acuity after a colon stays", lineOf("VA:20/30"), "VA:20/30"},
        {"small l in both digit places before digits after the dot", lineOf("Ell.9"), "E11.9"},
        {"a word of capitals before a dot and a letter stays", lineOf("ELL.A"), "ELL.A"},
        {"HGB is a word", withAlternative("HGB", 1, "0", 0.5f), "HGB"},
        {"a digit's place read as a letter, a digit among the alternatives", withAlternative("HG4.123", 1, "0", 0.02f),
         "H04.123"},
        {"just under the evidence", withAlternative("HG4.123", 1, "0", 0.0199f), "HG4.123"},
        {"split after the dot", lineOf("H52. 4 PVD"), "H52.4 PVD"},
        {"split before the dot", lineOf("(H52 .4)"), "(H52.4)"},
        {"the dot alone", lineOf("H52 . 4"), "H52.4"},
        {"five places after a split: no code", lineOf("H52. 41313"), "H52. 41313"},
        {"a number split at its full stop stays", lineOf("took 110. 5 more"), "took 110. 5 more"},
        {"a sentence's end before a number stays", lineOf("Seen in May. 4 drops"), "Seen in May. 4 drops"},
    };
    for (const Case& c : cases) {
        decodedLine fixed = fixCodeLookalikes(c.line, rgbImage{}, 8.f, codeEvidence{});
        EXPECT_EQ(fixed.text, c.fixed) << c.what;
        std::string joined;
        for (const decodedSymbol& s : fixed.symbols) joined += s.text;
        EXPECT_EQ(joined, fixed.text) << c.what;
    }
}

// "110" on glyphs 20 rows high, two steps apart, the first drawn as given: a bar two
// columns wide, with a flag to its left over its top rows, or too short to tell.
rgbImage firstGlyph(bool flag, int height = 20) {
    rgbImage image = glyphs(lineOf("110"));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 8; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(250));
    for (int y = 5; y < 5 + height; ++y)
        for (int x = 3; x < 5; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(10));
    if (flag)
        for (int y = 5; y < 9; ++y)
            for (int x = 0; x < 3; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(10));
    return image;
}

TEST(FixCodeLookalikes, ReadsAPlainBarBeforeDigitsAsIOnLittleEvidence) {
    codeEvidence evidence;  // 0.0005 for a plain bar, 0.02 otherwise
    struct Case {
        const char* what;
        rgbImage image;
        float alternative;
        const char* fixed;
    };
    const Case cases[] = {
        {"plain bar, at the evidence it needs", firstGlyph(false), 0.0005f, "I10"},
        {"plain bar, just under", firstGlyph(false), 0.0004f, "110"},
        {"flagged: a 1", firstGlyph(true), 0.0005f, "110"},
        {"flagged, with the evidence of any other", firstGlyph(true), 0.02f, "I10"},
        {"four rows high: too small to tell", firstGlyph(false, 4), 0.0005f, "110"},
        {"five rows high: a plain bar", firstGlyph(false, 5), 0.0005f, "I10"},
    };
    for (const Case& c : cases) {
        decodedLine line = lineOf("110");
        line.symbols[0].alternatives.push_back({"I", c.alternative});
        EXPECT_EQ(fixCodeLookalikes(line, c.image, 8.f, evidence).text, c.fixed) << c.what;
    }
}

}  // namespace

namespace {

// A line 48 rows high (the model's height, so `maxColumns` columns fit a run) inked on
// rows 10 to 37 but for the given blank runs of columns [from, to).
rgbImage inkedLine(int width, const std::vector<std::pair<int, int>>& blanks) {
    rgbImage image = blankImage(width, 48, 255);
    for (int x = 0; x < width; ++x) {
        bool blank = false;
        for (auto [from, to] : blanks) blank = blank || (x >= from && x < to);
        if (!blank)
            for (int y = 10; y < 38; ++y) std::fill_n(image.at(x, y), 3, std::uint8_t(0));
    }
    return image;
}

bool samePieces(const std::vector<linePiece>& a, const std::vector<linePiece>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].right != b[i].right || a[i].ownLeft != b[i].ownLeft ||
            a[i].ownRight != b[i].ownRight || a[i].spaceBefore != b[i].spaceBefore)
            return false;
    return true;
}

TEST(LinePieces, CutsALongLineAtItsWidestGapOrWithAnOverlap) {
    // 100 columns fit; the ink is 28 rows high, so a word gap is 7 columns (a quarter).
    struct Case {
        const char* what;
        rgbImage line;
        std::vector<linePiece> pieces;
    };
    const Case cases[] = {
        {"fits at the limit", inkedLine(100, {}), {{0, 100, 0, 100, false}}},
        {"at the widest gap of the last third, a word gap where it is 7 wide",
         inkedLine(250, {{50, 60}, {70, 74}, {80, 82}, {150, 157}}),
         {{0, 72, 0, 72, false}, {72, 153, 72, 153, false}, {153, 250, 153, 250, true}}},
        {"a gap of 6: no word gap", inkedLine(170, {{70, 76}}), {{0, 73, 0, 73, false}, {73, 170, 73, 170, false}}},
        {"no gap: the next piece overlaps by the ink's height, each keeping its side of the middle",
         inkedLine(150, {}), {{0, 100, 0, 86, false}, {72, 150, 86, 150, false}}},
    };
    for (const Case& c : cases) EXPECT_TRUE(samePieces(linePieces(c.line, 100, 0.35f), c.pieces)) << c.what;
}

TEST(JoinPieces, KeepsEachPiecesSideAndSpacesWordGaps) {
    auto reading = [](std::vector<std::pair<std::string, int>> symbols, float probability) {
        decodedLine line;
        for (auto& [text, step] : symbols) line.symbols.push_back({text, step, probability, {}});
        return line;
    };
    for (bool space : {false, true}) {
        std::vector<decodedLine> pieces{reading({{"a", 10}, {"b", 84}, {"c", 90}}, 0.9f),
                                        reading({{"b", 10}, {"c", 17}, {"d", 40}}, 0.6f)};
        std::vector<linePiece> places{{0, 100, 0, 86, false}, {72, 150, 86, 150, space}};
        decodedLine joined = joinPieces(pieces, places, {1.f, 1.f});
        EXPECT_EQ(joined.text, space ? "ab cd" : "abcd");
        EXPECT_FLOAT_EQ(joined.confidence, 0.75f);
    }
    decodedLine one = joinPieces({reading({{" ", 1}, {"a", 4}, {" ", 8}}, 0.9f)}, {{0, 20, 0, 20, false}}, {1.f});
    EXPECT_EQ(one.text, "a");
    EXPECT_EQ(joinPieces({}, {}, {}).text, "");
}

}  // namespace
