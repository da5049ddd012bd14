#pragma once
// What stand-in recognition engines answer for detection and the direction check: every
// dark pixel of the image is text, and every line is upright.
#include "ocr_engine.h"

namespace inkmodels {

inline tensor inkAsText(const tensor& image) {
    std::int64_t h = image.shape[2], w = image.shape[3];
    tensor map{{1, 1, h, w}, std::vector<float>(std::size_t(h * w), 0.f)};
    for (std::size_t i = 0; i < map.values.size(); ++i) map.values[i] = image.values[i] < 0 ? 0.9f : 0.f;
    return map;
}

inline tensor everyLineUpright(const tensor& lines) {
    tensor out{{lines.shape[0], 2}, {}};
    for (std::int64_t n = 0; n < lines.shape[0]; ++n) out.values.insert(out.values.end(), {1.f, 0.f});
    return out;
}

}  // namespace inkmodels
