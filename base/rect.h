#pragma once
// Screen geometry in physical pixels, shared by the window code and the reader.
#include <cstdint>

// A screen rectangle in physical pixels (a window with its frame, a client area, a work area).
struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    // Widths and heights are 64-bit: a rectangle read from a file may span the whole
    // 32-bit range.
    std::int64_t width() const { return std::int64_t(Right) - Left; }
    std::int64_t height() const { return std::int64_t(Bottom) - Top; }
    bool empty() const { return width() < 1 || height() < 1; }

    bool operator==(const Rect&) const = default;
};

// A width and height in pixels.
struct pixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const pixelSize&) const = default;
};
