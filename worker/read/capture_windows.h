#pragma once
// The pixels of a chart window's client area, for text recognition.
#include <windows.h>

#include <chrono>

#include "recognizer.h"
#include "result.h"

// The client area as an RGB frame placed at its screen position. Sizes and positions are
// physical pixels: the worker is per-monitor DPI aware, so a window on a 144 DPI screen is
// captured at its own resolution. The window paints into our bitmap (PrintWindow), which
// works while it is covered; when it cannot, or paints nothing there, the screen under the
// client area is copied, and the windows above the chart (the host's card among them) go
// into the frame's covered areas so that their text is never taken for the chart's.
// Painting is a message to the chart's program: one that does not answer within
// `paintLimit` gets the screen copy, so a hung program never holds the capture. (Under Wine
// a window cannot paint into another process's bitmap: there the screen copy is the frame.)
// A client area wider or taller than the largest monitor, or of more than maxFramePixels, is
// refused (the chart is then read by its exposed text alone). The frame's one full-size
// copy is its RGB image: the screen is copied into it a band of rows at a time, and a
// window's own painting goes straight from its bitmap into it.
result<ocrFrame> captureClientArea(HWND window, std::chrono::milliseconds paintLimit = std::chrono::milliseconds(500));
