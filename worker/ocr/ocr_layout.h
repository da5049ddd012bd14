#pragma once
// Recognised lines put together as a reader sees painted text: pieces of one row joined
// left to right, rows that follow each other closely gathered into blocks.
//
// Decisions:
// - Two pieces share a row when each one's vertical middle lies within the other's
//   extent; they join when the gap between them is at most one line height (a wider gap
//   is a column of its own, such as a table's next cell).
// - A row joins the block above when the space between them is at most 0.8 of a line
//   height and their horizontal extents overlap; otherwise it starts a block.
// - Rows, and blocks by their first row, come in rows by their vertical middle (those whose
//   middle lies within the extent of the first of a row are one row), left to right
//   within one: tops that differ by a few pixels do not reorder a row. A block's text is
//   its rows joined by line breaks.
#include <string>
#include <vector>

#include "rect.h"

struct ocrLine {
    Rect bounds;  // screen pixels
    std::string text;
    float confidence = 0;
};

struct ocrBlock {
    Rect bounds;
    std::vector<ocrLine> rows;  // each row's pieces already joined
    std::string text() const;
};

std::vector<ocrBlock> groupLines(std::vector<ocrLine> lines);
