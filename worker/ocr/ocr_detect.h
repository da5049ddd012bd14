#pragma once
// Finding text lines: the detection model's input made from an image, and its probability
// map turned into the lines' quadrilaterals (threshold, connected regions, smallest
// enclosing rectangle, box score, unclip, minimum size).
#include <vector>

#include "ocr_image.h"
#include "onnx_runtime.h"

struct detectionSettings {
    int maxSide = 960;          // the longer side is scaled down to this
    // And the image to this many pixels (0: no limit): a wide strip of small text keeps
    // its scale where a frame of the same width but taller is scaled down.
    std::int64_t maxPixels = 0;
    float threshold = 0.3f;     // a map pixel above this is text
    float boxThreshold = 0.6f;  // a region's mean probability must reach this
    float unclipRatio = 1.6f;   // how far a region grows back to the whole glyphs
    float minSide = 3;          // a region's shorter side, in map pixels, before growing
    int maxRegions = 1000;
};

struct detectionInput {
    tensor input;        // 1 x 3 x H x W, each side a multiple of 32
    float scaleX = 1;    // image pixels per map pixel (the padding lies beyond the image)
    float scaleY = 1;
};

// Whether more than half of the image's pixels are dark (luminance below the middle).
bool mostlyDark(const rgbImage& image);

// Scales the image down (never up) to fit maxSide and maxPixels (0: no limit), pads it on the right and at the bottom
// with its background to multiples of 32 (stretching would distort thin strips of text),
// and normalises it the way the model was trained (channels B, G, R; ImageNet mean and
// spread). A mostly dark image goes in inverted: the model finds light text on dark less
// surely, large text of a dark theme broken into pieces.
detectionInput detectionTensor(const rgbImage& image, int maxSide, std::int64_t maxPixels = 0);

// A probability map (H x W, row-major) as the model gives it for one image.
struct probabilityMap {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

// The map of a 1 x 1 x H x W model output; empty when the shape is anything else.
probabilityMap mapOfOutput(const tensor& output);

// The smallest rectangle (any angle) around the points, corners in reading order.
quad smallestRectangle(const std::vector<point>& points);

// Text lines in image coordinates, top to bottom then left to right.
std::vector<quad> findTextLines(const probabilityMap& map, const detectionSettings& settings, float scaleX,
                                float scaleY, int imageWidth, int imageHeight);
