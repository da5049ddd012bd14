#pragma once
// Reading text lines: each line cut out straight and set on a margin, the direction
// check's input and answer, the recognition model's input (fixed height), the CTC greedy
// decoding of its output with the model's dictionary, and the corrections after it
// (spaces from the image's gaps, look-alike symbols).
#include <string>
#include <string_view>
#include <vector>

#include "ocr_image.h"
#include "onnx_runtime.h"
#include "result.h"

// The line's quadrilateral cut out as an upright image: as wide as its longer top or
// bottom edge, as high as its longer side edge; a line much taller than wide is text
// set vertically and is turned a quarter to the left. A horizontal line is cut with
// `margin` of its height more above and below: detection boxes of lines without
// ascenders or descenders cut the tops of the capitals off ("f" read as "t"); strokes of
// the neighbouring lines that come with the margin are left out by padLine.
inline constexpr float lineCutMargin = 0.15f;
rgbImage cutLine(const rgbImage& image, const quad& corners, float margin = lineCutMargin);

// The line cut to its ink and set on a margin of its own background, `fraction` of the
// ink's height on every side. The recognition model was trained on crops with such a
// margin; on a tight crop it reads tall text with its spaces lost. The background is the
// median of the crop's edge pixels; ink is what differs from it by more than a third of
// the strongest difference. A line without ink only gets the margin.
rgbImage padLine(const rgbImage& line, float fraction);

inline constexpr int lineHeight = 48;          // the recognition model's input height
inline constexpr int classifierWidth = 192;    // the direction check's input width
inline constexpr int maxLineWidth = 48 * 60;   // longer lines are squeezed to this

// The width of the line in the recognition input: scaled to the fixed height keeping its
// proportions, at most `maxWidth`.
int lineInputWidth(const rgbImage& line, int maxWidth);

// N x 3 x 48 x W: each line scaled to the height keeping its proportions (width at most
// `maxWidth`), normalised to [-1, 1] (channels B, G, R) and padded on the right with 0.
// W is the widest line's width, at least `minWidth`.
tensor lineTensor(const std::vector<const rgbImage*>& lines, int minWidth, int maxWidth);

// For the direction check's N x 2 output: whether each line reads upside down (the second
// class, with at least `threshold` probability).
std::vector<bool> upsideDown(const tensor& output, float threshold);

// The recognition model's symbols: index 0 is the CTC blank, then one per line of the
// dictionary file, then a space.
struct dictionary {
    std::vector<std::string> symbols;
};
result<dictionary> parseDictionary(std::string_view text);

struct decodedSymbol {
    struct alternative {
        std::string text;
        float probability = 0;
    };
    std::string text;
    int step = 0;                   // the output step it was read at
    float probability = 0;
    // The next likeliest symbols at that step, most likely first, the blank aside.
    std::vector<alternative> alternatives;
};
inline constexpr std::size_t keptAlternatives = 3;

struct decodedLine {
    std::string text;               // the symbols' texts joined
    float confidence = 0;           // the mean probability of the kept symbols; 0 for none
    std::vector<decodedSymbol> symbols;
};

// The symbols' texts joined, as decodedLine::text after a correction.
std::string joinedText(const std::vector<decodedSymbol>& symbols);

// A line too long for one recognition run (wider than `maxColumns` at the model's height)
// in pieces: each cut in the middle of the widest run of blank columns in the last third
// of what fits, so that no glyph is cut; where that third has none, the next piece starts
// an ink height before the cut, and each piece keeps what it read on its side of the
// overlap's middle (joinPieces).
struct linePiece {
    int left = 0, right = 0;          // the piece's columns [left, right) of the line
    int ownLeft = 0, ownRight = 0;    // what it reads is kept between these
    bool spaceBefore = false;         // cut at a word gap
};
std::vector<linePiece> linePieces(const rgbImage& line, int maxColumns, float minGap);

// The pieces' readings as one line: each piece's symbols on its own side, a space where the
// cut was at a word gap, no space at either end, the confidence the mean over the symbols
// kept (a single piece's as the model read it). `stepColumns` is
// each piece's columns per output step.
decodedLine joinPieces(std::vector<decodedLine> pieces, const std::vector<linePiece>& places,
                       const std::vector<float>& stepColumns);

// ASCII for the dictionary's full-width forms and the Chinese punctuation that stands
// where Latin text has its own ("：" → ":", "，" → ",", "。" → ".", the ideographic
// space → " "); any other symbol as it is.
std::string_view latinSymbol(std::string_view symbol);

// Greedy CTC: the likeliest class at each step, repeats merged, blanks dropped, each
// symbol through latinSymbol. The output is N x T x C with C the dictionary's size;
// anything else decodes to nothing.
std::vector<decodedLine> decodeLines(const tensor& output, const dictionary& dict);

// Spaces the model left out: between two symbols with no space between them, a space where
// the line image (as given to the model, padLine's output) has a run of columns without
// ink at least `minGap` ink heights wide. `stepColumns` is how many columns of the image
// one output step covers. None inside a number ("25.13", "20/30", "2+") nor between a
// capital and a digit ("I10"): a narrow digit stands between wide side bearings. None before
// closing punctuation (",", ":", ")") nor after an opening bracket. Judged against the
// line's own glyphs too: a gap must be `letterGapFactor` times the median gap between the
// letters the model read together (a monospace advance is no word gap) and
// `modelSpaceFactor` times the median gap at the spaces the model read itself; after a
// comma, a colon or a full stop, where a space is the rule, the ink's height alone decides.
inline constexpr float letterGapFactor = 3.0f;
inline constexpr float modelSpaceFactor = 0.6f;
decodedLine spaceByGaps(decodedLine line, const rgbImage& image, float stepColumns, float minGap);

// I/1 and O/0 confusions inside tokens shaped like an ICD-10 code (a capital letter, two
// digits, then optionally a dot and up to four digits or capitals), fixed only where the
// shape leaves one reading:
// - first place: "l" or "|" is "I"; "1", "[", "]" or "!" is "I", and "0" is "O", only
//   when the model had that letter (or a look-alike of it) among the alternatives there
//   with the probability `evidence` asks for. A "1" whose glyph in `image` (as for
//   spaceByGaps) is a bar without a flag at its top needs little: the model reads such an
//   I as "1" before digits, and a "1" of the sans and most serif fonts has its flag;
// - second and third place, after a letter: "O", "o" are "0"; "I", "l", "|" are "1";
//   another symbol is the likeliest digit among the alternatives with `otherwise`'s
//   probability ("HG4.123"); one digit of these two places as read, or digits alone
//   after the dot ("Ell.9"), tell a code from a word of capitals ("IOL", "HGB");
// - after the dot: "o" is "0"; "l", "|" are "1" (a code has no lower case);
// - a small first letter is the capital ("zo1.00"), but for a small "x" or "q" without a
//   dot part ("x10", "q12"); "7" or "2" first is "Z" with evidence as for "0";
//   "Z" in a digit's place is "2".
// Codes are looked for in brackets, before punctuation, in the parts of a token apart by
// ":", ",", ";" or "/" ("Dx:H52.4"), and across a space at their dot ("H52. 4").
struct codeEvidence {
    float plainBar = 0.0005f;  // a "1" drawn as a plain bar (or with serifs on both sides)
    float otherwise = 0.02f;   // a flagged "1", one too small or crowded to tell, the others
};
decodedLine fixCodeLookalikes(decodedLine line, const rgbImage& image, float stepColumns, const codeEvidence& evidence);
