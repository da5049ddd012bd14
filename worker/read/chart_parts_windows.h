#pragma once
// The two routes of a chart read and how they join: the walk of child windows, and UI
// Automation for the parts of the window the walk cannot see (no child windows, a browser
// or framework area, a window of a class it does not know).
#include <windows.h>

#include <expected>
#include <vector>

#include "chart_read_windows.h"
#include "reading_order.h"

// What a route found, before reading order.
struct placedReading {
    std::vector<placedControl> placed;
    bool truncated = false;
    std::vector<HWND> unread;  // windows the walk could not read (walkChartWindow only)
    std::size_t hungControls = 0;
    std::size_t failedControls = 0;
};

// The walk of child windows (chart_read_windows.cpp).
std::expected<placedReading, chartReadFailure> walkChartWindow(HWND window, const chartReadLimits& limits);

// UI Automation for `parts`, windows of the top-level window `top`, on a thread of its own
// within the budget (chart_automation_windows.cpp). An attempt for a program whose last one
// is still stuck is not made ("timedOut"), others are.
std::expected<placedReading, chartReadFailure> readAutomationParts(HWND top, const std::vector<HWND>& parts,
                                                                   const chartReadLimits& limits);

// The reading of what a route or both found.
chartReading orderedReading(placedReading found, chartReadRoute route);
