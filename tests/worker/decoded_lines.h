#pragma once
// Decoded lines as the recogniser's decoding would give them, for the stages after it.
#include <string>

#include "ocr_read.h"

namespace decodedlines {

// A decoded line of one symbol per character, each at `stride` steps from the last.
inline decodedLine lineOf(const std::string& text, int stride = 2) {
    decodedLine line;
    int step = 0;
    for (char c : text) {
        line.symbols.push_back({std::string(1, c), step, 0.9f, {}});
        step += stride;
    }
    line.text = text;
    return line;
}

// The line with an alternative at the symbol `at`.
inline decodedLine withAlternative(const std::string& text, std::size_t at, const std::string& alternative,
                                   float probability) {
    decodedLine line = lineOf(text);
    line.symbols[at].alternatives.push_back({alternative, probability});
    return line;
}

}  // namespace decodedlines
