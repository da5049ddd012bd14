#pragma once
// The two window modes (full panel and mini bar), the bar's size and place, and its drag.
#include <functional>
#include <optional>

#include "minibar.h"

struct app;

void enterCompact(app& a);
void enterFull(app& a);
void setOnTop(app& a, bool on);
pixelSize compactSize(app& a);
// The bar's rectangle for entering the mode or resetting its place.
Rect compactRect(app& a);
// The page reported the bar's scale and logical height.
void fitCompact(app& a, double scale, double height);
void setFrameStyle(app& a, bool compactStyle);
void restoreIfMinMax(app& a);

void startDrag(app& a);
void dragTick(app& a);
void followCursor(app& a);
void endDrag(app& a);

// Tells the page the window's mode ("window:mode").
void notifyMode(app& a);
// A second instance asked for the window.
void attention(app& a);

// Reads the cursor position; replaceable so that the window self test can move a
// simulated cursor.
using cursorReader = std::function<std::optional<point>()>;
extern cursorReader cursorPos;
std::optional<point> systemCursorPos();
