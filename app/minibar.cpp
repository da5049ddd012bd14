/*
 * Works out the bar's size and its rectangles from plain numbers, without asking the window system
 * for anything. compactSize gives the pixel size that the three placing functions take, and each
 * of those holds one corner fixed and derives the opposite one. Coordinates are widened to 64 bits
 * before they are added or subtracted, so the arithmetic cannot overflow before toPixels takes the
 * result.
 */
#include "minibar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rounds half away from zero into the pixel range; what is not a number becomes 0.
std::int64_t roundPixels(double v) {
    // Infinities become 0 too, not the nearest limit. Converting such a value to an integer would
    // be undefined.
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(r, lo, hi));
}

}  // namespace

pixelSize compactSize(double scale, double logicalHeight, int dpi) {
    // A NaN height fails the comparison and also gets the default. With scale 1.25 and no height,
    // the size is 440 * 1.25 = 550 by 92 * 1.25 = 115.
    double height = logicalHeight > 0 ? logicalHeight : defaultCompactHeight;
    if (scale > 0)
        return {toPixels(roundPixels(compactWidth * scale)), toPixels(roundPixels(height * scale))};
    return {scaleForDpi(compactWidth, dpi), scaleForDpi(roundPixels(height), dpi)};
}

Rect compactDefaultRect(const Rect& work, int dpi, pixelSize size) {
    std::int64_t margin = scaleForDpi(compactMargin, dpi);
    std::int64_t right = work.Right - margin, bottom = work.Bottom - margin;
    return {toPixels(right - size.width), toPixels(bottom - size.height), toPixels(right), toPixels(bottom)};
}

Rect compactCandidateRect(const Rect& stored, pixelSize size) {
    return {stored.Left, toPixels(std::int64_t(stored.Bottom) - size.height), toPixels(std::int64_t(stored.Left) + size.width),
            stored.Bottom};
}

Rect refitRect(const Rect& current, pixelSize size) {
    return {toPixels(std::int64_t(current.Right) - size.width), toPixels(std::int64_t(current.Bottom) - size.height),
            current.Right, current.Bottom};
}

Rect draggedRect(const dragState& drag, point cursor) {
    // The offset is measured from the drag's start, not from the previous tick, so missed ticks
    // add no error.
    std::int64_t dx = std::int64_t(cursor.X) - drag.startCursor.X;
    std::int64_t dy = std::int64_t(cursor.Y) - drag.startCursor.Y;
    const Rect& r = drag.startRect;
    return {toPixels(r.Left + dx), toPixels(r.Top + dy), toPixels(r.Right + dx), toPixels(r.Bottom + dy)};
}

bool dragWithinLimit(const dragState& drag, std::chrono::steady_clock::time_point now) {
    return now - drag.started <= longestDrag;
}
