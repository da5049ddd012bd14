#include "ocr_read.h"

#include <algorithm>
#include <cmath>

namespace {

float distance(point a, point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

rgbImage cutLine(const rgbImage& image, const quad& q) {
    int width = std::max(1, int(std::lround(std::max(distance(q[0], q[1]), distance(q[3], q[2])))));
    int height = std::max(1, int(std::lround(std::max(distance(q[0], q[3]), distance(q[1], q[2])))));
    rgbImage line = warpQuad(image, q, width, height);
    if (height >= 1.5f * width) return rotateLeft(line);
    return line;
}

tensor lineTensor(const std::vector<const rgbImage*>& lines, int minWidth, int maxWidth) {
    std::vector<int> widths;
    int width = minWidth;
    for (const rgbImage* line : lines) {
        int w = int(std::ceil(float(lineHeight) * line->width / std::max(1, line->height)));
        widths.push_back(std::clamp(w, 1, maxWidth));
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

std::vector<decodedLine> decodeLines(const tensor& output, const dictionary& dict) {
    std::vector<decodedLine> out;
    if (output.shape.size() != 3 || output.shape[2] != std::int64_t(dict.symbols.size()) ||
        output.values.size() != output.elements())
        return out;
    std::size_t steps = std::size_t(output.shape[1]), classes = std::size_t(output.shape[2]);
    for (std::int64_t n = 0; n < output.shape[0]; ++n) {
        decodedLine line;
        double sum = 0;
        int kept = 0;
        std::size_t previous = 0;
        for (std::size_t t = 0; t < steps; ++t) {
            const float* row = &output.values[(std::size_t(n) * steps + t) * classes];
            std::size_t best = std::size_t(std::max_element(row, row + classes) - row);
            if (best != 0 && best != previous) {
                line.text += dict.symbols[best];
                sum += row[best];
                ++kept;
            }
            previous = best;
        }
        line.confidence = kept ? float(sum / kept) : 0.f;
        out.push_back(std::move(line));
    }
    return out;
}
