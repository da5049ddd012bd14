#pragma once
// Reading the chart window: its controls in reading order, by a walk of its child windows
// (static labels, edits, list boxes, list views, tree views, buttons and other windows with
// text, known by what they are whatever a framework named their class), or through UI
// Automation when the window shows its content in no child window. A read is many small
// reads: every call into the chart's program has a time limit, every control a time and
// size budget and the whole read one more, so a control that hangs, fails or is too large
// is left out and the rest of the chart still counts; a program that hangs as a whole
// fails the read. Sizes are bounded, so a hostile window cannot make the reader grow, and
// every answer another process gives lands in memory sized for it.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include "chart.h"
#include "rect.h"

struct chartReadLimits {
    std::chrono::milliseconds perCall{250};     // one message to the chart's program
    std::chrono::milliseconds perControl{400};  // one control, all its messages
    std::chrono::milliseconds budget{2000};     // the whole read
    std::size_t controls = 400;                 // controls read
    std::size_t textChars = 262144;             // UTF-16 units of one text or cell
    std::size_t rows = 500;                     // rows of one list or table
    std::size_t columns = 32;                   // columns of one table
    std::size_t cells = 4096;                   // cells of one table (rows x columns)
    std::size_t totalChars = 1u << 20;          // UTF-16 units of the whole read
};

enum class chartReadRoute { windowWalk, automation };

struct chartReading {
    std::vector<chartControl> controls;
    chartReadRoute route = chartReadRoute::windowWalk;
    bool truncated = false;  // a limit cut something off
    std::vector<Rect> exposed;  // screen areas whose shown text was read (reading_order.h)
    std::size_t hungControls = 0;    // left out: they did not answer in time
    std::size_t failedControls = 0;  // left out or cut: an answer too large or that changed between questions
};

enum class chartReadFailure {
    timedOut,    // the chart's program did not answer in time (UI Automation: its budget ran out)
    windowGone,  // the window closed while it was read
    unavailable, // UI Automation cannot be had here (readChartAutomation only)
};

// Reads the chart window (a top-level window). Passwords are never read.
std::expected<chartReading, chartReadFailure> readChartWindow(HWND window, const chartReadLimits& limits = {});

// Only the walk of child windows (the route that works everywhere).
std::expected<chartReading, chartReadFailure> readChartWindowWalk(HWND window, const chartReadLimits& limits = {});
// Only UI Automation, on a thread of its own within the budget.
std::expected<chartReading, chartReadFailure> readChartAutomation(HWND window, const chartReadLimits& limits = {});
