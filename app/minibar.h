#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "settings.h"

// A screen position in physical pixels.
struct point {
    std::int32_t X = 0;
    std::int32_t Y = 0;

    bool operator==(const point&) const = default;
};

// The mini bar drag in progress.
struct dragState {
    bool active = false;
    point startCursor;
    Rect startRect;
    std::chrono::steady_clock::time_point started{};
    bool moved = false;
};

// Logical sizes of the bar; the page reports its own height and scale.
inline constexpr int compactWidth = 440;
inline constexpr int defaultCompactHeight = 92;
inline constexpr int compactMargin = 16;       // from the work area's edges, at 96 DPI
inline constexpr int leastVisibleCompact = 30;  // of a stored bar rectangle, not scaled
inline constexpr int compactMinimumWidth = 120;
inline constexpr int compactMinimumHeight = 30;
inline constexpr std::chrono::seconds longestDrag{20};

// The bar's size in pixels: from the page's scale when known (rounded half away from
// zero), else from the DPI (truncated). A logical height of 0 or less means the default.
pixelSize compactSize(double scale, double logicalHeight, int dpi);
// The bar's default place: docked to the work area's bottom-right corner, inset by the margin.
Rect compactDefaultRect(const Rect& work, int dpi, pixelSize size);
// A stored bar rectangle is reused by its bottom-left corner, whatever the bar's size now.
Rect compactCandidateRect(const Rect& stored, pixelSize size);
// The bar re-sized keeping its bottom-right corner: it grows upward and to the left.
Rect refitRect(const Rect& current, pixelSize size);
// The drag's start rectangle moved by the cursor's offset from its start position.
Rect draggedRect(const dragState& drag, point cursor);
// True while the drag may still follow the cursor.
bool dragWithinLimit(const dragState& drag, std::chrono::steady_clock::time_point now);
