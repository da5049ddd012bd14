#include "ocr_layout.h"

#include <algorithm>

namespace {

Rect unite(const Rect& a, const Rect& b) {
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

// Twice the vertical middle, to stay in whole pixels.
std::int64_t middle2(const Rect& r) { return std::int64_t(r.Top) + r.Bottom; }

bool middleWithin(const Rect& a, const Rect& b) { return middle2(a) >= 2 * std::int64_t(b.Top) && middle2(a) <= 2 * std::int64_t(b.Bottom); }

// Two pieces are on one row when each one's vertical middle lies within the other's
// extent: their tops may differ by a few pixels, a capital's or a descender's worth.
bool sameRow(const Rect& a, const Rect& b) { return middleWithin(a, b) && middleWithin(b, a); }

// Reading order of things placed on a page: by their vertical middle, those whose middle
// lies within the extent of the first of a row taken as one row, left to right.
template <typename T, typename Place>
void intoReadingOrder(std::vector<T>& items, Place place) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return middle2(place(a)) < middle2(place(b)); });
    for (std::size_t start = 0; start < items.size();) {
        std::size_t end = start + 1;
        while (end < items.size() && middleWithin(place(items[end]), place(items[start]))) ++end;
        std::stable_sort(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(end),
                         [&](const T& a, const T& b) { return place(a).Left < place(b).Left; });
        start = end;
    }
}

// Pieces of one row, left to right, joined where the gap is at most a line height.
std::vector<ocrLine> joinRow(std::vector<ocrLine> pieces) {
    std::sort(pieces.begin(), pieces.end(), [](const ocrLine& a, const ocrLine& b) { return a.bounds.Left < b.bounds.Left; });
    std::vector<ocrLine> out;
    for (ocrLine& piece : pieces) {
        if (!out.empty()) {
            ocrLine& last = out.back();
            std::int64_t gap = std::int64_t(piece.bounds.Left) - last.bounds.Right;
            if (gap <= std::max(last.bounds.height(), piece.bounds.height())) {
                float weight = float(last.text.size()) / float(last.text.size() + piece.text.size() + 1);
                last.confidence = last.confidence * weight + piece.confidence * (1 - weight);
                last.text += " " + piece.text;
                last.bounds = unite(last.bounds, piece.bounds);
                continue;
            }
        }
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace

std::string ocrBlock::text() const {
    std::string out;
    for (const ocrLine& row : rows) {
        if (!out.empty()) out += '\n';
        out += row.text;
    }
    return out;
}

std::vector<ocrBlock> groupLines(std::vector<ocrLine> lines) {
    std::erase_if(lines, [](const ocrLine& l) { return l.text.empty() || l.bounds.empty(); });
    std::sort(lines.begin(), lines.end(), [](const ocrLine& a, const ocrLine& b) {
        return a.bounds.Top + a.bounds.Bottom < b.bounds.Top + b.bounds.Bottom;
    });

    // Rows: each piece goes to the first row it shares (by the first piece's extent).
    std::vector<std::vector<ocrLine>> rowPieces;
    for (ocrLine& line : lines) {
        auto row = std::find_if(rowPieces.begin(), rowPieces.end(),
                                [&](const std::vector<ocrLine>& r) { return sameRow(r.front().bounds, line.bounds); });
        if (row == rowPieces.end())
            rowPieces.push_back({std::move(line)});
        else
            row->push_back(std::move(line));
    }
    std::vector<ocrLine> rows;
    for (auto& pieces : rowPieces)
        for (ocrLine& row : joinRow(std::move(pieces))) rows.push_back(std::move(row));
    intoReadingOrder(rows, [](const ocrLine& row) -> const Rect& { return row.bounds; });

    std::vector<ocrBlock> blocks;
    for (ocrLine& row : rows) {
        auto follows = [&](const ocrBlock& block) {
            const Rect& last = block.rows.back().bounds;
            std::int64_t space = std::int64_t(row.bounds.Top) - last.Bottom;
            std::int64_t height = std::max(last.height(), row.bounds.height());
            bool overlapX = std::min(last.Right, row.bounds.Right) > std::max(last.Left, row.bounds.Left);
            return space >= -height / 2 && 5 * space <= 4 * height && overlapX;
        };
        auto block = std::find_if(blocks.begin(), blocks.end(), follows);
        if (block == blocks.end()) {
            blocks.push_back({row.bounds, {std::move(row)}});
        } else {
            block->bounds = unite(block->bounds, row.bounds);
            block->rows.push_back(std::move(row));
        }
    }
    intoReadingOrder(blocks, [](const ocrBlock& block) -> const Rect& { return block.rows.front().bounds; });
    return blocks;
}
