#include "ocr_read.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

float distance(point a, point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Where a line image has ink: its background, the difference that counts as ink, and the
// ink's bounds (inclusive; `any` false when there is none).
struct lineInk {
    std::array<std::uint8_t, 3> background{};
    int threshold = 0;
    bool any = false;
    int left = 0, top = 0, right = 0, bottom = 0;

    int difference(const rgbImage& image, int x, int y) const {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(image.at(x, y)[c]) - int(background[c])));
        return d;
    }
    bool inked(const rgbImage& image, int x, int y) const { return difference(image, x, y) > threshold; }
};

lineInk inkOf(const rgbImage& image) {
    lineInk ink;
    std::array<std::vector<std::uint8_t>, 3> edge;
    auto take = [&](int x, int y) {
        for (int c = 0; c < 3; ++c) edge[c].push_back(image.at(x, y)[c]);
    };
    for (int x = 0; x < image.width; ++x) take(x, 0), take(x, image.height - 1);
    for (int y = 1; y + 1 < image.height; ++y) take(0, y), take(image.width - 1, y);
    for (int c = 0; c < 3; ++c) {
        auto middle = edge[c].begin() + std::ptrdiff_t(edge[c].size() / 2);
        std::nth_element(edge[c].begin(), middle, edge[c].end());
        ink.background[c] = *middle;
    }
    int strongest = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) strongest = std::max(strongest, ink.difference(image, x, y));
    // Faint noise of an empty crop is no ink.
    if (strongest < 32) return ink;
    ink.threshold = strongest / 3;
    // The line's own band: of the runs of rows with ink, the one with the most. Strokes of
    // the lines above and below that reach into the crop lie apart from it.
    std::vector<int> rowInk(std::size_t(image.height), 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) rowInk[std::size_t(y)] += ink.inked(image, x, y);
    int bestInk = 0;
    for (int y = 0; y < image.height;) {
        if (rowInk[std::size_t(y)] == 0) {
            ++y;
            continue;
        }
        int start = y, total = 0;
        for (; y < image.height && rowInk[std::size_t(y)] > 0; ++y) total += rowInk[std::size_t(y)];
        if (total > bestInk) bestInk = total, ink.top = start, ink.bottom = y - 1;
    }
    if (bestInk == 0) return ink;
    ink.left = image.width, ink.right = -1;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = 0; x < image.width; ++x)
            if (ink.inked(image, x, y)) ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
    ink.any = true;
    return ink;
}

}  // namespace

rgbImage cutLine(const rgbImage& image, const quad& box, float margin) {
    auto sides = [](const quad& q) {
        return std::pair{std::max(1, int(std::lround(std::max(distance(q[0], q[1]), distance(q[3], q[2]))))),
                         std::max(1, int(std::lround(std::max(distance(q[0], q[3]), distance(q[1], q[2])))))};
    };
    auto [boxWidth, boxHeight] = sides(box);
    if (boxHeight >= 1.5f * boxWidth) return rotateLeft(warpQuad(image, box, boxWidth, boxHeight));
    quad q = box;
    float h = distance(box[0], box[3]);
    if (margin > 0 && h > 0) {
        point down{(box[3].x - box[0].x) * margin, (box[3].y - box[0].y) * margin};
        q = {point{box[0].x - down.x, box[0].y - down.y}, point{box[1].x - down.x, box[1].y - down.y},
             point{box[2].x + down.x, box[2].y + down.y}, point{box[3].x + down.x, box[3].y + down.y}};
    }
    auto [width, height] = sides(q);
    return warpQuad(image, q, width, height);
}

rgbImage padLine(const rgbImage& line, float fraction) {
    lineInk ink = inkOf(line);
    int left = 0, top = 0, width = line.width, height = line.height;
    if (ink.any) left = ink.left, top = ink.top, width = ink.right - ink.left + 1, height = ink.bottom - ink.top + 1;
    int margin = std::max(0, int(std::lround(fraction * height)));
    rgbImage out = blankImage(width + 2 * margin, height + 2 * margin, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x - margin, sy = y - margin;
            bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
            std::copy_n(inside ? line.at(left + sx, top + sy) : ink.background.data(), 3, out.at(x, y));
        }
    return out;
}

int lineInputWidth(const rgbImage& line, int maxWidth) {
    int w = int(std::ceil(float(lineHeight) * line.width / std::max(1, line.height)));
    return std::clamp(w, 1, maxWidth);
}

tensor lineTensor(const std::vector<const rgbImage*>& lines, int minWidth, int maxWidth) {
    std::vector<int> widths;
    int width = minWidth;
    for (const rgbImage* line : lines) {
        widths.push_back(lineInputWidth(*line, maxWidth));
        width = std::max(width, widths.back());
    }
    tensor out;
    out.shape = {std::int64_t(lines.size()), 3, lineHeight, width};
    out.values.assign(lines.size() * 3 * lineHeight * width, 0.f);
    std::size_t plane = std::size_t(lineHeight) * width;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        rgbImage scaled = resizeImage(*lines[n], widths[n], lineHeight);
        float* first = &out.values[n * 3 * plane];
        for (int y = 0; y < lineHeight; ++y)
            for (int x = 0; x < widths[n]; ++x)
                for (int c = 0; c < 3; ++c)
                    first[c * plane + std::size_t(y) * width + x] = scaled.at(x, y)[2 - c] / 127.5f - 1.f;
    }
    return out;
}

std::vector<linePiece> linePieces(const rgbImage& line, int maxColumns, float minGap) {
    int fits = std::max(1, int(std::floor(float(maxColumns) * float(line.height) / float(lineHeight))));
    if (line.width <= fits) return {{0, line.width, 0, line.width, false}};
    lineInk ink = inkOf(line);
    int inkHeight = ink.any ? ink.bottom - ink.top + 1 : line.height;
    auto blank = [&](int x) {
        if (!ink.any) return true;
        for (int y = ink.top; y <= ink.bottom; ++y)
            if (ink.inked(line, x, y)) return false;
        return true;
    };
    std::vector<linePiece> pieces;
    int left = 0;
    bool spaceBefore = false;
    int ownLeft = 0;
    while (line.width - left > fits) {
        int end = left + fits;
        int bestStart = -1, bestLength = 0;
        for (int x = left + fits * 2 / 3; x < end;) {
            if (!blank(x)) {
                ++x;
                continue;
            }
            int start = x;
            while (x < end && blank(x)) ++x;
            if (x - start > bestLength) bestStart = start, bestLength = x - start;
        }
        if (bestLength > 0) {
            int cut = std::max(left + 1, bestStart + bestLength / 2);
            pieces.push_back({left, cut, ownLeft, cut, spaceBefore});
            // The widest blank run there is a word gap but in a word longer than a third of
            // the piece; the narrowest word space of a proportional face is about a quarter
            // of the ink's height.
            spaceBefore = float(bestLength) >= std::min(minGap, 0.25f) * float(inkHeight);
            left = ownLeft = cut;
        } else {
            int overlap = std::min(inkHeight, fits / 3);
            int middle = end - overlap / 2;
            pieces.push_back({left, end, ownLeft, middle, spaceBefore});
            spaceBefore = false;
            left = end - overlap;
            ownLeft = middle;
        }
    }
    pieces.push_back({left, line.width, ownLeft, line.width, spaceBefore});
    return pieces;
}

decodedLine joinPieces(std::vector<decodedLine> pieces, const std::vector<linePiece>& places,
                       const std::vector<float>& stepColumns) {
    if (pieces.size() <= 1) {
        if (pieces.empty()) return {};
        decodedLine& line = pieces.front();
        while (!line.symbols.empty() && line.symbols.back().text == " ") line.symbols.pop_back();
        while (!line.symbols.empty() && line.symbols.front().text == " ") line.symbols.erase(line.symbols.begin());
        line.text = joinedText(line.symbols);
        return std::move(line);
    }
    decodedLine out;
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t p = 0; p < pieces.size() && p < places.size() && p < stepColumns.size(); ++p) {
        const linePiece& place = places[p];
        std::vector<decodedSymbol> kept;
        for (decodedSymbol& symbol : pieces[p].symbols) {
            float column = float(place.left) + (float(symbol.step) + 0.5f) * stepColumns[p];
            if (column < float(place.ownLeft) || column >= float(place.ownRight)) continue;
            kept.push_back(std::move(symbol));
        }
        while (!kept.empty() && kept.back().text == " ") kept.pop_back();
        while (!kept.empty() && kept.front().text == " ") kept.erase(kept.begin());
        if (kept.empty()) continue;
        if (place.spaceBefore && !out.symbols.empty()) out.symbols.push_back({" ", 0, 0, {}});
        for (decodedSymbol& symbol : kept) {
            if (symbol.text != " ") sum += symbol.probability, ++counted;
            out.symbols.push_back(std::move(symbol));
        }
    }
    out.text = joinedText(out.symbols);
    out.confidence = counted ? float(sum / double(counted)) : 0.f;
    return out;
}

std::vector<bool> upsideDown(const tensor& output, float threshold) {
    std::vector<bool> out;
    if (output.shape.size() != 2 || output.shape[1] != 2 || output.values.size() != output.elements()) return out;
    for (std::int64_t n = 0; n < output.shape[0]; ++n) {
        float upright = output.values[n * 2], turned = output.values[n * 2 + 1];
        out.push_back(turned > upright && turned >= threshold);
    }
    return out;
}

result<dictionary> parseDictionary(std::string_view text) {
    dictionary dict;
    dict.symbols.push_back("");  // the blank
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return fail("dictionary has an empty line");
        dict.symbols.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (dict.symbols.size() == 1) return fail("dictionary is empty");
    dict.symbols.push_back(" ");
    return dict;
}

std::string_view latinSymbol(std::string_view symbol) {
    // Full-width forms U+FF01..U+FF5E are ASCII 0x21..0x7E moved up by 0xFEE0; their
    // UTF-8 is EF BC 81..EF BC BF and EF BD 80..EF BD 9E.
    static constexpr std::string_view ascii =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    if (symbol.size() == 3 && symbol[0] == '\xEF') {
        auto second = static_cast<unsigned char>(symbol[1]), third = static_cast<unsigned char>(symbol[2]);
        int code = second == 0xBC && third >= 0x81 && third <= 0xBF   ? third - 0x81
                   : second == 0xBD && third >= 0x80 && third <= 0x9E ? third - 0x80 + 0x3F
                                                                      : -1;
        if (code >= 0) return ascii.substr(std::size_t(code), 1);
    }
    struct pair {
        std::string_view from, to;
    };
    static constexpr pair others[] = {
        {"\u3000", " "},  // ideographic space
        {"\u3001", ","},  // ideographic comma
        {"\u3002", "."},  // ideographic full stop
    };
    for (const pair& p : others)
        if (symbol == p.from) return p.to;
    return symbol;
}

std::vector<decodedLine> decodeLines(const tensor& output, const dictionary& dict) {
    std::vector<decodedLine> out;
    if (output.shape.size() != 3 || output.shape[2] != std::int64_t(dict.symbols.size()) ||
        output.values.size() != output.elements())
        return out;
    std::size_t steps = std::size_t(output.shape[1]), classes = std::size_t(output.shape[2]);
    for (std::int64_t n = 0; n < output.shape[0]; ++n) {
        decodedLine line;
        double sum = 0;
        std::size_t previous = 0;
        for (std::size_t t = 0; t < steps; ++t) {
            const float* row = &output.values[(std::size_t(n) * steps + t) * classes];
            std::size_t best = std::size_t(std::max_element(row, row + classes) - row);
            if (best != 0 && best != previous) {
                decodedSymbol symbol{std::string(latinSymbol(dict.symbols[best])), int(t), row[best], {}};
                std::array<std::size_t, keptAlternatives> top{};
                std::size_t found = 0;
                for (std::size_t c = 1; c < classes; ++c) {
                    if (c == best) continue;
                    std::size_t at = std::min(found, keptAlternatives);
                    while (at > 0 && row[top[at - 1]] < row[c]) --at;
                    if (at >= keptAlternatives) continue;
                    for (std::size_t k = std::min(found, keptAlternatives - 1); k > at; --k) top[k] = top[k - 1];
                    top[at] = c;
                    found = std::min(found + 1, keptAlternatives);
                }
                for (std::size_t k = 0; k < found; ++k)
                    symbol.alternatives.push_back({std::string(latinSymbol(dict.symbols[top[k]])), row[top[k]]});
                line.text += symbol.text;
                sum += row[best];
                line.symbols.push_back(std::move(symbol));
            }
            previous = best;
        }
        line.confidence = line.symbols.empty() ? 0.f : float(sum / double(line.symbols.size()));
        out.push_back(std::move(line));
    }
    return out;
}

std::string joinedText(const std::vector<decodedSymbol>& symbols) {
    std::string text;
    for (const decodedSymbol& s : symbols) text += s.text;
    return text;
}

namespace {

bool isDigit(std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; }
bool isCapital(std::string_view s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; }
bool isOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// Digits share one advance, so a narrow one ("1") stands between wide side bearings: a
// gap inside a number ("25.13", "20/30", "2+", "9:40") or after a code's letter ("I10") is
// none.
// `beforeA` is the symbol before `a`: a colon is part of a number between digits only.
bool insideNumber(std::string_view beforeA, std::string_view a, std::string_view b) {
    auto part = [](std::string_view s) { return isDigit(s) || isOneOf(s, {".", "/", "+", ":"}); };
    if (a == ":" && !isDigit(beforeA)) return false;
    if (part(a) && part(b) && (isDigit(a) || isDigit(b))) return true;
    return (isCapital(a) || isOneOf(a, {"[", "|", "l", "!"})) && isDigit(b);
}

// Punctuation that sits against the word before it, or after it.
bool closesWord(std::string_view s) { return isOneOf(s, {",", ".", ":", ";", ")", "]", "%", "!", "?"}); }
bool opensWord(std::string_view s) { return isOneOf(s, {"(", "["}); }

// The lower median: of two gaps, the letter gap rather than the one being judged.
float median(std::vector<int> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + std::ptrdiff_t((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return float(*middle);
}

}  // namespace

decodedLine spaceByGaps(decodedLine line, const rgbImage& image, float stepColumns, float minGap) {
    if (!image.valid() || line.symbols.size() < 2 || stepColumns <= 0) return line;
    lineInk ink = inkOf(image);
    if (!ink.any) return line;
    std::vector<bool> empty(std::size_t(image.width), true);
    for (int x = 0; x < image.width; ++x)
        for (int y = ink.top; y <= ink.bottom && empty[std::size_t(x)]; ++y)
            if (ink.inked(image, x, y)) empty[std::size_t(x)] = false;
    auto column = [&](int step) { return std::clamp(int((float(step) + 0.5f) * stepColumns), 0, image.width - 1); };
    auto longestGap = [&](int fromStep, int toStep) {
        int run = 0, longest = 0;
        for (int x = column(fromStep); x <= column(toStep); ++x) {
            run = empty[std::size_t(x)] ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };

    // The line's own gaps: between the letters the model read together, and at the spaces
    // it read. A monospace face leaves wide gaps beside narrow glyphs ("i", ":"), so a gap
    // is a space only when it stands out from the line's letter gaps as well as from the
    // ink's height, and comes near the spaces the model found itself.
    const std::vector<decodedSymbol>& symbols = line.symbols;
    std::vector<int> letterGaps, wordGaps;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i].text == " " || symbols[i - 1].text == " ") continue;
        letterGaps.push_back(longestGap(symbols[i - 1].step, symbols[i].step));
    }
    for (std::size_t i = 1; i + 1 < symbols.size(); ++i)
        if (symbols[i].text == " " && symbols[i - 1].text != " " && symbols[i + 1].text != " ")
            wordGaps.push_back(longestGap(symbols[i - 1].step, symbols[i + 1].step));
    float heightGap = minGap * float(ink.bottom - ink.top + 1);
    float gapColumns = std::max({heightGap, letterGapFactor * median(letterGaps),
                                 modelSpaceFactor * median(wordGaps)});

    std::vector<decodedSymbol> spaced;
    for (std::size_t i = 0; i < line.symbols.size(); ++i) {
        const std::string before = spaced.empty() ? std::string() : spaced.back().text;
        const std::string beforeThat = spaced.size() < 2 ? std::string() : spaced[spaced.size() - 2].text;
        const std::string& text = line.symbols[i].text;
        bool number = insideNumber(beforeThat, before, text);
        // After a comma, a colon or a full stop a space is the rule: the ink's height alone
        // decides.
        float needed = closesWord(before) && !number ? heightGap : gapColumns;
        if (i > 0 && text != " " && before != " " && !number && !closesWord(text) &&
            !opensWord(before) && float(longestGap(spaced.back().step, line.symbols[i].step)) >= needed) {
            int step = (spaced.back().step + line.symbols[i].step) / 2;
            spaced.push_back({" ", step, 0, {}});
        }
        spaced.push_back(std::move(line.symbols[i]));
    }
    line.symbols = std::move(spaced);
    line.text = joinedText(line.symbols);
    return line;
}

namespace {

// The digit a symbol stands for in a digit's place of a code, if it can only be that.
std::string_view digitLookalike(std::string_view s, bool lowerOnly) {
    if (s == "o" || (!lowerOnly && s == "O")) return "0";
    if (s == "l" || s == "|" || (!lowerOnly && s == "I")) return "1";
    if (s == "z" || (!lowerOnly && s == "Z")) return "2";
    return s;
}

bool isSmall(std::string_view s) { return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z'; }

bool hadAlternative(const decodedSymbol& symbol, std::initializer_list<std::string_view> texts, float minimum) {
    for (const decodedSymbol::alternative& a : symbol.alternatives)
        if (a.probability >= minimum && isOneOf(a.text, texts)) return true;
    return false;
}

// Where a glyph is drawn in a line image: the ink's band and how a symbol's step maps to
// its columns.
struct glyphPlace {
    const rgbImage* image = nullptr;
    lineInk ink;
    float stepColumns = 0;
};

enum class glyphTop { unknown, flagged, plain };

// Whether the glyph at the symbol's step reaches out at its top to the left only (the flag
// of a "1") or not (an "I", plain or with serifs on both sides). Unknown when no glyph
// stands alone there or it is too small to tell.
glyphTop topOfGlyph(const glyphPlace& place, int step) {
    const rgbImage* image = place.image;
    const lineInk& ink = place.ink;
    if (!image || !image->valid() || !ink.any || place.stepColumns <= 0) return glyphTop::unknown;
    auto inkedColumn = [&](int x) {
        for (int y = ink.top; y <= ink.bottom; ++y)
            if (ink.inked(*image, x, y)) return true;
        return false;
    };
    int bandHeight = ink.bottom - ink.top + 1;
    int at = std::clamp(int((float(step) + 0.5f) * place.stepColumns), 0, image->width - 1);
    int found = -1;
    for (int d = 0; d <= bandHeight / 2 && found < 0; ++d)
        for (int x : {at - d, at + d})
            if (found < 0 && x >= 0 && x < image->width && inkedColumn(x)) found = x;
    if (found < 0) return glyphTop::unknown;
    int left = found, right = found;
    while (left > 0 && inkedColumn(left - 1)) --left;
    while (right + 1 < image->width && inkedColumn(right + 1)) ++right;
    if (right - left + 1 > bandHeight * 3 / 5) return glyphTop::unknown;  // touches its neighbours

    std::vector<int> rowLeft, rowRight, rows;
    for (int y = ink.top; y <= ink.bottom; ++y) {
        int first = -1, last = -1;
        for (int x = left; x <= right; ++x)
            if (ink.inked(*image, x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        if (first >= 0) rowLeft.push_back(first), rowRight.push_back(last), rows.push_back(y);
    }
    int height = rows.empty() ? 0 : rows.back() - rows.front() + 1;
    if (height < 5) return glyphTop::unknown;
    // The stem in the middle fifth of the glyph's height, the top in its first quarter.
    int stemLeft = image->width, stemRight = -1, topLeft = image->width, topRight = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        int y = rows[i] - rows.front();
        if (5 * y >= 2 * height && 5 * y <= 3 * height)
            stemLeft = std::min(stemLeft, rowLeft[i]), stemRight = std::max(stemRight, rowRight[i]);
        if (4 * y < std::max(4, height))
            topLeft = std::min(topLeft, rowLeft[i]), topRight = std::max(topRight, rowRight[i]);
    }
    if (stemRight < 0 || topRight < 0) return glyphTop::unknown;
    int outLeft = stemLeft - topLeft, outRight = topRight - stemRight;
    return outLeft >= 1 && outLeft > outRight ? glyphTop::flagged : glyphTop::plain;
}

// The token's symbols [begin, end) fixed where they are a code but for look-alikes; false
// (and nothing changed) when they are no code.
bool fixCode(std::vector<decodedSymbol>& symbols, std::size_t begin, std::size_t end, const glyphPlace& place,
             const codeEvidence& evidence) {
    std::size_t n = end - begin;
    if (n < 3 || n == 4 || n > 8) return false;
    std::vector<std::string> fixed;
    for (std::size_t i = begin; i < end; ++i) fixed.push_back(symbols[i].text);
    const decodedSymbol& first = symbols[begin];
    auto letterEvidence = [&] {
        bool plain = fixed[0] == "1" && topOfGlyph(place, first.step) == glyphTop::plain;
        return plain ? evidence.plainBar : evidence.otherwise;
    };
    if (isOneOf(fixed[0], {"l", "|"}) ||
        (isOneOf(fixed[0], {"1", "[", "]", "!"}) && hadAlternative(first, {"I", "l", "|"}, letterEvidence())))
        fixed[0] = "I";
    else if (fixed[0] == "0" && hadAlternative(first, {"O", "o"}, evidence.otherwise))
        fixed[0] = "O";
    else if (isOneOf(fixed[0], {"7", "2"}) && hadAlternative(first, {"Z", "z"}, evidence.otherwise))
        fixed[0] = "Z";
    // A small first letter is the code's capital ("zo1.00", "e11.9"); without a dot part a
    // small "x" or "q" is a multiplier or a dosing interval ("x10", "q12").
    else if (isSmall(fixed[0]) && (n > 3 || !isOneOf(fixed[0], {"x", "q"})))
        fixed[0] = std::string(1, char(fixed[0][0] - 'a' + 'A'));
    if (!isCapital(fixed[0])) return false;
    // At least one digit of the first three places as read, or digits alone after a dot
    // ("Ell.9"), so that words of capitals ("IOL", "SIB") stay words.
    int readDigits = isDigit(fixed[1]) + isDigit(fixed[2]);
    bool digitsAfterDot = n > 4 && fixed[3] == "." &&
                          std::all_of(fixed.begin() + 4, fixed.end(), [](const std::string& s) { return isDigit(s); });
    if (readDigits == 0 && !digitsAfterDot) return false;
    // A digit's place read as another symbol: its look-alike, or else the likeliest digit
    // among the model's alternatives there ("HG4.123").
    auto digitAt = [&](std::size_t i) {
        std::string digit(digitLookalike(fixed[i], false));
        if (isDigit(digit)) return digit;
        for (const decodedSymbol::alternative& a : symbols[begin + i].alternatives)
            if (a.probability >= evidence.otherwise && isDigit(a.text)) return a.text;
        return digit;
    };
    fixed[1] = digitAt(1);
    if (!isDigit(fixed[1])) return false;
    // The third place may be A or B after a digit as read.
    bool letterThird = (fixed[2] == "A" || fixed[2] == "B") && isDigit(symbols[begin + 1].text);
    if (!letterThird) fixed[2] = digitAt(2);
    if (!letterThird && !isDigit(fixed[2])) return false;
    if (n > 3) {
        if (fixed[3] != ".") return false;
        for (std::size_t i = 4; i < n; ++i) {
            fixed[i] = digitLookalike(fixed[i], true);
            if (!isDigit(fixed[i]) && !isCapital(fixed[i])) return false;
        }
    }
    for (std::size_t i = 0; i < n; ++i) symbols[begin + i].text = fixed[i];
    return true;
}

}  // namespace

namespace {

// A code split by a space at its dot ("H52. 4", "H52 .4") joined again: the part before is
// a code's head (a letter and two places) with or without the dot, the part after the
// rest (up to four places) with or without it, the dot on exactly one side.
void joinSplitCodes(std::vector<decodedSymbol>& symbols) {
    auto headAt = [&](std::size_t end, std::size_t length) {
        if (end < length) return false;
        std::size_t begin = end - length;
        if (begin > 0 && !isOneOf(symbols[begin - 1].text, {" ", "(", "["})) return false;
        const std::string& letter = symbols[begin].text;
        return (isCapital(letter) || isSmall(letter) || letter == "|") &&
               isDigit(digitLookalike(symbols[begin + 1].text, false)) &&
               (isDigit(digitLookalike(symbols[begin + 2].text, false)) || isOneOf(symbols[begin + 2].text, {"A", "B"}));
    };
    auto restAt = [&](std::size_t begin, bool dotted) {
        std::size_t i = begin + (dotted ? 1 : 0);
        if (dotted && (begin >= symbols.size() || symbols[begin].text != ".")) return false;
        std::size_t count = 0;
        for (; i < symbols.size() && symbols[i].text != " " && !isOneOf(symbols[i].text, {",", ";", ")", "]"}); ++i, ++count)
            if (!isDigit(digitLookalike(symbols[i].text, true)) && !isCapital(symbols[i].text)) return false;
        return count >= 1 && count <= 4;
    };
    for (std::size_t i = 1; i + 1 < symbols.size(); ++i) {
        if (symbols[i].text != " ") continue;
        // The dot read as a token of its own: "H52 . 4".
        if (symbols[i + 1].text == "." && i + 3 < symbols.size() && symbols[i + 2].text == " " && headAt(i, 3) &&
            restAt(i + 3, false)) {
            symbols.erase(symbols.begin() + std::ptrdiff_t(i + 2));
            symbols.erase(symbols.begin() + std::ptrdiff_t(i));
            continue;
        }
        bool dotBefore = symbols[i - 1].text == "." && headAt(i - 1, 3) && restAt(i + 1, false);
        bool dotAfter = headAt(i, 3) && restAt(i + 1, true);
        if (dotBefore || dotAfter) symbols.erase(symbols.begin() + std::ptrdiff_t(i));
    }
}

}  // namespace

decodedLine fixCodeLookalikes(decodedLine line, const rgbImage& image, float stepColumns, const codeEvidence& evidence) {
    glyphPlace place{&image, image.valid() ? inkOf(image) : lineInk{}, stepColumns};
    std::vector<decodedSymbol>& symbols = line.symbols;
    joinSplitCodes(symbols);
    for (std::size_t begin = 0; begin < symbols.size();) {
        std::size_t end = begin;
        while (end < symbols.size() && symbols[end].text != " ") ++end;
        // A token may hold several parts apart by punctuation ("Dx:H52.4", "HTN,I10"); a
        // code may stand in brackets or be followed by punctuation; an opening bracket
        // without its closing one may be the code's I.
        for (std::size_t part = begin; part < end;) {
            std::size_t partEnd = part;
            while (partEnd < end && !isOneOf(symbols[partEnd].text, {":", ",", ";", "/"})) ++partEnd;
            std::size_t first = part, last = partEnd;
            while (last > first && isOneOf(symbols[last - 1].text, {")", "]"})) --last;
            if (last > first && symbols[last - 1].text == ".") --last;  // a full stop after the code
            bool closed = last < partEnd && isOneOf(symbols[last].text, {")", "]"});
            bool opened = first < last && isOneOf(symbols[first].text, {"(", "["});
            if (!(opened && fixCode(symbols, first + 1, last, place, evidence)) && !(opened && closed))
                fixCode(symbols, first, last, place, evidence);
            part = partEnd + 1;
        }
        begin = end + 1;
    }
    line.text = joinedText(symbols);
    return line;
}
