#include "ocr_detect.h"

#include <algorithm>
#include <cmath>
#include <numeric>

bool mostlyDark(const rgbImage& image) {
    std::size_t dark = 0, count = std::size_t(image.width) * std::size_t(image.height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &image.pixels[i * 3];
        dark += 299 * p[0] + 587 * p[1] + 114 * p[2] < 128 * 1000;
    }
    return 2 * dark > count;
}

detectionInput detectionTensor(const rgbImage& image, int maxSide, std::int64_t maxPixels) {
    float ratio = std::min(1.f, float(maxSide) / float(std::max(image.width, image.height)));
    double pixels = double(image.width) * double(image.height);
    if (maxPixels > 0 && pixels > double(maxPixels)) ratio = std::min(ratio, float(std::sqrt(double(maxPixels) / pixels)));
    int contentWidth = std::max(1, int(std::lround(image.width * ratio)));
    int contentHeight = std::max(1, int(std::lround(image.height * ratio)));
    auto padTo32 = [](int side) { return (side + 31) / 32 * 32; };
    int width = padTo32(contentWidth), height = padTo32(contentHeight);
    rgbImage content = ratio < 1 ? resizeImage(image, contentWidth, contentHeight) : image;
    // Padded, never stretched, with the colour of the top-left pixel (the background).
    rgbImage padded = blankImage(width, height, 0);
    const std::uint8_t* background = content.at(0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(x < contentWidth && y < contentHeight ? content.at(x, y) : background, 3, padded.at(x, y));

    bool invert = mostlyDark(content);

    constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
    constexpr float spread[3] = {0.229f, 0.224f, 0.225f};
    detectionInput out;
    out.input.shape = {1, 3, height, width};
    out.input.values.resize(std::size_t(3) * width * height);
    std::size_t plane = std::size_t(width) * height;
    for (std::size_t i = 0; i < plane; ++i)
        for (int c = 0; c < 3; ++c) {
            std::uint8_t v = padded.pixels[i * 3 + (2 - c)];  // channel 0 is blue
            if (invert) v = std::uint8_t(255 - v);
            out.input.values[c * plane + i] = (v / 255.f - mean[c]) / spread[c];
        }
    out.scaleX = float(image.width) / contentWidth;
    out.scaleY = float(image.height) / contentHeight;
    return out;
}

probabilityMap mapOfOutput(const tensor& output) {
    if (output.shape.size() != 4 || output.shape[0] != 1 || output.shape[1] != 1 || output.shape[2] < 1 ||
        output.shape[3] < 1 || output.values.size() != output.elements())
        return {};
    return {int(output.shape[3]), int(output.shape[2]), output.values};
}

namespace {

float cross(point o, point a, point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

std::vector<point> convexHull(std::vector<point> pts) {
    std::sort(pts.begin(), pts.end(), [](point a, point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    std::vector<point> hull(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
        hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// Corners in reading order: the two leftmost (by x) give top-left and bottom-left, the
// others top-right and bottom-right.
quad readingOrder(std::array<point, 4> c) {
    std::sort(c.begin(), c.end(), [](point a, point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    point tl = c[0].y <= c[1].y ? c[0] : c[1], bl = c[0].y <= c[1].y ? c[1] : c[0];
    point tr = c[2].y <= c[3].y ? c[2] : c[3], br = c[2].y <= c[3].y ? c[3] : c[2];
    return {tl, tr, br, bl};
}

float distance(point a, point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

quad smallestRectangle(const std::vector<point>& points) {
    std::vector<point> hull = convexHull(points);
    if (hull.empty()) return {};
    // Along each hull edge's direction: the extent of all points, and its area.
    float bestArea = INFINITY;
    std::array<point, 4> best{};
    std::size_t edges = hull.size() == 1 ? 1 : hull.size();
    for (std::size_t i = 0; i < edges; ++i) {
        point a = hull[i], b = hull[(i + 1) % hull.size()];
        float len = distance(a, b);
        float ux = len > 0 ? (b.x - a.x) / len : 1, uy = len > 0 ? (b.y - a.y) / len : 0;
        float minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
        for (point p : hull) {
            float u = p.x * ux + p.y * uy, v = -p.x * uy + p.y * ux;
            minU = std::min(minU, u), maxU = std::max(maxU, u), minV = std::min(minV, v), maxV = std::max(maxV, v);
        }
        float area = (maxU - minU) * (maxV - minV);
        if (area < bestArea) {
            bestArea = area;
            auto corner = [&](float u, float v) { return point{u * ux - v * uy, u * uy + v * ux}; };
            best = {corner(minU, minV), corner(maxU, minV), corner(maxU, maxV), corner(minU, maxV)};
        }
    }
    return readingOrder(best);
}

namespace {

// The pixels of each 8-connected region above the threshold, with their mean probability.
struct region {
    std::vector<point> pixels;
    float meanProbability = 0;
};

std::vector<region> regionsAbove(const probabilityMap& map, float threshold, int maxRegions) {
    std::vector<std::uint8_t> seen(map.values.size(), 0);
    std::vector<region> regions;
    std::vector<int> stack;
    for (int start = 0; start < int(map.values.size()) && int(regions.size()) < maxRegions; ++start) {
        if (seen[start] || map.values[start] <= threshold) continue;
        region r;
        double sum = 0;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            int x = at % map.width, y = at / map.width;
            r.pixels.push_back({float(x), float(y)});
            sum += map.values[at];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= map.width || ny >= map.height) continue;
                    int n = ny * map.width + nx;
                    if (!seen[n] && map.values[n] > threshold) {
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
        }
        r.meanProbability = float(sum / r.pixels.size());
        regions.push_back(std::move(r));
    }
    return regions;
}

// The rectangle grown on every side by area * ratio / perimeter, as the model's training
// shrank the text regions.
quad unclip(const quad& box, float ratio) {
    float w = distance(box[0], box[1]), h = distance(box[0], box[3]);
    if (w <= 0 || h <= 0) {
        float grow = ratio;  // a line or a point: grow by the ratio alone
        return {point{box[0].x - grow, box[0].y - grow}, point{box[1].x + grow, box[1].y - grow},
                point{box[2].x + grow, box[2].y + grow}, point{box[3].x - grow, box[3].y + grow}};
    }
    float d = w * h * ratio / (2 * (w + h));
    point along{(box[1].x - box[0].x) / w * d, (box[1].y - box[0].y) / w * d};
    point down{(box[3].x - box[0].x) / h * d, (box[3].y - box[0].y) / h * d};
    return {point{box[0].x - along.x - down.x, box[0].y - along.y - down.y},
            point{box[1].x + along.x - down.x, box[1].y + along.y - down.y},
            point{box[2].x + along.x + down.x, box[2].y + along.y + down.y},
            point{box[3].x - along.x + down.x, box[3].y - along.y + down.y}};
}

float shorterSide(const quad& box) { return std::min(distance(box[0], box[1]), distance(box[0], box[3])); }

}  // namespace

std::vector<quad> findTextLines(const probabilityMap& map, const detectionSettings& settings, float scaleX,
                                float scaleY, int imageWidth, int imageHeight) {
    std::vector<quad> lines;
    if (map.width < 1 || map.height < 1 || map.values.size() != std::size_t(map.width) * map.height) return lines;
    for (const region& r : regionsAbove(map, settings.threshold, settings.maxRegions)) {
        if (r.meanProbability < settings.boxThreshold) continue;
        quad box = smallestRectangle(r.pixels);
        if (shorterSide(box) < settings.minSide) continue;
        quad grown = unclip(box, settings.unclipRatio);
        if (shorterSide(grown) < settings.minSide + 2) continue;
        for (point& p : grown) {
            p.x = std::clamp(std::round(p.x * scaleX), 0.f, float(imageWidth - 1));
            p.y = std::clamp(std::round(p.y * scaleY), 0.f, float(imageHeight - 1));
        }
        lines.push_back(grown);
    }
    std::sort(lines.begin(), lines.end(), [](const quad& a, const quad& b) {
        return a[0].y < b[0].y || (a[0].y == b[0].y && a[0].x < b[0].x);
    });
    // Lines whose tops lie within a few pixels of each other read left to right.
    for (std::size_t i = 1; i < lines.size(); ++i)
        for (std::size_t j = i; j > 0 && std::abs(lines[j][0].y - lines[j - 1][0].y) < 10 &&
                                lines[j][0].x < lines[j - 1][0].x;
             --j)
            std::swap(lines[j], lines[j - 1]);
    return lines;
}
