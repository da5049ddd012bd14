#pragma once
// Reading text lines: each line cut out straight, the direction check's input and answer,
// the recognition model's input (fixed height), and the CTC greedy decoding of its output
// with the model's dictionary.
#include <string>
#include <string_view>
#include <vector>

#include "ocr_image.h"
#include "onnx_runtime.h"
#include "result.h"

// The line's quadrilateral cut out as an upright image: as wide as its longer top or
// bottom edge, as high as its longer side edge; a line much taller than wide is text
// set vertically and is turned a quarter to the left.
rgbImage cutLine(const rgbImage& image, const quad& corners);

inline constexpr int lineHeight = 48;          // the recognition model's input height
inline constexpr int classifierWidth = 192;    // the direction check's input width
inline constexpr int maxLineWidth = 48 * 60;   // longer lines are squeezed to this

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

struct decodedLine {
    std::string text;
    float confidence = 0;  // the mean probability of the kept symbols; 0 for none
};

// Greedy CTC: the likeliest class at each step, repeats merged, blanks dropped. The
// output is N x T x C with C the dictionary's size; anything else decodes to nothing.
std::vector<decodedLine> decodeLines(const tensor& output, const dictionary& dict);
