#pragma once
// The pixels of a chart window's client area, for text recognition.
#include <windows.h>

#include "recognizer.h"
#include "result.h"

// The client area as an RGB frame placed at its screen position. Sizes and positions are
// physical pixels: the worker is per-monitor DPI aware, so a window on a 144 DPI screen is
// captured at its own resolution. The window paints into our bitmap (PrintWindow), which
// works while it is covered; when it cannot, the screen under the client area is copied.
result<ocrFrame> captureClientArea(HWND window);
