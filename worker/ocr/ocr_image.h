#pragma once
// Images as the text recognition sees them: 8-bit RGB, row-major, and the geometry of
// the quadrilaterals that text lines occupy in them.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "result.h"

struct rgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes: R, G, B

    bool valid() const;  // positive size and the pixels to fill it
    const std::uint8_t* at(int x, int y) const { return &pixels[(std::size_t(y) * width + x) * 3]; }
    std::uint8_t* at(int x, int y) { return &pixels[(std::size_t(y) * width + x) * 3]; }
};

rgbImage blankImage(int width, int height, std::uint8_t value);

struct point {
    float x = 0;
    float y = 0;
    bool operator==(const point&) const = default;
};

// Corners of a text line in the image: top-left, top-right, bottom-right, bottom-left as
// the text reads.
using quad = std::array<point, 4>;

// Scales with bilinear interpolation (pixel centres aligned). Sizes must be positive.
rgbImage resizeImage(const rgbImage& image, int width, int height);
// The quadrilateral straightened into a width x height image: each output pixel is taken
// from the matching place between the corners; outside the image counts as its edge.
rgbImage warpQuad(const rgbImage& image, const quad& corners, int width, int height);
// A quarter turn counter-clockwise, and a half turn.
rgbImage rotateLeft(const rgbImage& image);
// The pixels of [left, right) x [top, bottom), which must lie inside the image.
rgbImage cropImage(const rgbImage& image, int left, int top, int right, int bottom);
rgbImage rotateHalf(const rgbImage& image);

// Binary PGM (P5) and PPM (P6) of 8-bit samples; the error names what is wrong.
result<rgbImage> decodePnm(std::string_view bytes);
