#pragma once
// Reading the chart window: its controls in reading order, by a walk of its child windows
// (static labels, edits, list boxes, list views, buttons and other windows with text), or
// through UI Automation when the window shows its content in no child window. Every call
// into the chart's program has a time limit and the whole read a budget, so a hung window
// never holds the reader; sizes are bounded, so a hostile window cannot make it grow.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include "chart.h"
#include "rect.h"

struct chartReadLimits {
    std::chrono::milliseconds perCall{250};  // one message to the chart's program
    std::chrono::milliseconds budget{2000};  // the whole read
    std::size_t controls = 400;              // controls read
    std::size_t textChars = 8192;            // UTF-16 units of one text or cell
    std::size_t rows = 500;                  // rows of one list or table
    std::size_t columns = 32;                // columns of one table
    std::size_t totalChars = 1u << 20;       // UTF-16 units of the whole read
};

enum class chartReadRoute { windowWalk, automation };

struct chartReading {
    std::vector<chartControl> controls;
    chartReadRoute route = chartReadRoute::windowWalk;
    bool truncated = false;  // a limit cut something off
    std::vector<Rect> exposed;  // screen areas whose shown text was read (reading_order.h)
};

enum class chartReadFailure {
    timedOut,    // the chart's program did not answer in time, or the budget ran out
    windowGone,  // the window closed while it was read
    unavailable, // UI Automation cannot be had here (readChartAutomation only)
};

// Reads the chart window (a top-level window). Passwords are never read.
std::expected<chartReading, chartReadFailure> readChartWindow(HWND window, const chartReadLimits& limits = {});

// Only the walk of child windows (the route that works everywhere).
std::expected<chartReading, chartReadFailure> readChartWindowWalk(HWND window, const chartReadLimits& limits = {});
// Only UI Automation, on a thread of its own within the budget.
std::expected<chartReading, chartReadFailure> readChartAutomation(HWND window, const chartReadLimits& limits = {});
