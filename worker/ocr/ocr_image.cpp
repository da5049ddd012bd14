#include "ocr_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

bool rgbImage::valid() const {
    return width > 0 && height > 0 && pixels.size() == std::size_t(width) * std::size_t(height) * 3;
}

rgbImage blankImage(int width, int height, std::uint8_t value) {
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, value)};
}

namespace {

// Bilinear sample at (x, y) in pixel-centre coordinates, clamped to the image.
void sample(const rgbImage& image, float x, float y, std::uint8_t* out) {
    x = std::clamp(x, 0.f, float(image.width - 1));
    y = std::clamp(y, 0.f, float(image.height - 1));
    int x0 = int(x), y0 = int(y);
    int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    float fx = x - x0, fy = y - y0;
    const std::uint8_t *a = image.at(x0, y0), *b = image.at(x1, y0), *c = image.at(x0, y1), *d = image.at(x1, y1);
    for (int k = 0; k < 3; ++k) {
        float top = a[k] + (b[k] - a[k]) * fx;
        float bottom = c[k] + (d[k] - c[k]) * fx;
        out[k] = std::uint8_t(std::lround(top + (bottom - top) * fy));
    }
}

}  // namespace

rgbImage resizeImage(const rgbImage& image, int width, int height) {
    rgbImage out = blankImage(width, height, 0);
    float sx = float(image.width) / width, sy = float(image.height) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) sample(image, (x + 0.5f) * sx - 0.5f, (y + 0.5f) * sy - 0.5f, out.at(x, y));
    return out;
}

rgbImage warpQuad(const rgbImage& image, const quad& q, int width, int height) {
    rgbImage out = blankImage(width, height, 0);
    for (int y = 0; y < height; ++y) {
        float v = height > 1 ? float(y) / (height - 1) : 0.5f;
        point left{q[0].x + (q[3].x - q[0].x) * v, q[0].y + (q[3].y - q[0].y) * v};
        point right{q[1].x + (q[2].x - q[1].x) * v, q[1].y + (q[2].y - q[1].y) * v};
        for (int x = 0; x < width; ++x) {
            float u = width > 1 ? float(x) / (width - 1) : 0.5f;
            sample(image, left.x + (right.x - left.x) * u, left.y + (right.y - left.y) * u, out.at(x, y));
        }
    }
    return out;
}

rgbImage rotateLeft(const rgbImage& image) {
    rgbImage out = blankImage(image.height, image.width, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) std::copy_n(image.at(x, y), 3, out.at(y, image.width - 1 - x));
    return out;
}

rgbImage rotateHalf(const rgbImage& image) {
    rgbImage out = blankImage(image.width, image.height, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::copy_n(image.at(x, y), 3, out.at(image.width - 1 - x, image.height - 1 - y));
    return out;
}

namespace {

// The next header number after whitespace and comments; -1 when there is none.
long headerNumber(std::string_view bytes, std::size_t& at) {
    for (;;) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (at < bytes.size() && bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
            continue;
        }
        break;
    }
    long value = 0;
    std::size_t start = at;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && at - start < 6)
        value = value * 10 + (bytes[at++] - '0');
    return at == start || (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) ? -1 : value;
}

}  // namespace

result<rgbImage> decodePnm(std::string_view bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return fail("not a binary PGM or PPM image");
    int channels = bytes[1] == '5' ? 1 : 3;
    std::size_t at = 2;
    long width = headerNumber(bytes, at), height = headerNumber(bytes, at), maxValue = headerNumber(bytes, at);
    if (width < 1 || height < 1) return fail("image size missing or out of range");
    if (maxValue != 255) return fail("only 8-bit images are read");
    if (at >= bytes.size() || !std::isspace(static_cast<unsigned char>(bytes[at]))) return fail("image header unfinished");
    ++at;
    std::size_t needed = std::size_t(width) * std::size_t(height) * channels;
    if (bytes.size() - at < needed) return fail("image data shorter than its size");
    rgbImage image = blankImage(int(width), int(height), 0);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        for (int k = 0; k < 3; ++k) image.pixels[i * 3 + k] = data[i * channels + (channels == 3 ? k : 0)];
    return image;
}

rgbImage cropImage(const rgbImage& image, int left, int top, int right, int bottom) {
    rgbImage out = blankImage(right - left, bottom - top, 0);
    for (int y = top; y < bottom; ++y) std::copy_n(image.at(left, y), std::size_t(right - left) * 3, out.at(0, y - top));
    return out;
}
