// The change events the worker's loop reads again on, as the system delivers them to
// another process. The loop slows its periodic re-read only once events arrive at all, so
// a system that delivers some must deliver each change below; Wine 8 delivers none.
#include <gtest/gtest.h>

#include <cstdio>

#include "chart_program.h"
#include "change_events_windows.h"
#include "files.h"
#include "test_folder.h"

namespace {

using namespace std::chrono_literals;

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Runs `change`, then takes messages until the hooks report a change, at most half a second.
bool changeArrives(chartChangeEvents& events, const std::function<void()>& change) {
    pump();
    events.clear();
    change();
    return waitFor(
        [&] {
            pump();
            return events.pending();
        },
        500ms);
}

HWND childOfClass(HWND parent, const wchar_t* cls) { return FindWindowExW(parent, nullptr, cls, nullptr); }

TEST(chartChangeEvents, whatTheChartsProgramChangesArrivesAsAChange) {
    testFolder folder;
    std::string file = folder.file("c.chart");
    ASSERT_TRUE(writeWholeFile(file, "title: Chart\nheader: Doe, Jane\n[fields]\nVisual acuity: 20/40\n"));
    chartProgram chart({100, 100, 700, 500}, file);
    ASSERT_TRUE(chart.chart);
    chartChangeEvents events;
    events.follow(chart.pid);
    HWND label = childOfClass(chart.chart, L"Static");
    HWND edit = childOfClass(chart.chart, L"Edit");
    ASSERT_TRUE(label && edit);
    struct changeCase {
        const char* name;
        std::function<void()> change;
    };
    const changeCase cases[] = {
        {"a label's text", [&] { SetWindowTextW(label, L"Doe, John"); }},
        {"an edit's text", [&] { SetWindowTextW(edit, L"20/20"); }},
        {"a control hidden", [&] { ShowWindow(edit, SW_HIDE); }},
        {"a control shown", [&] { ShowWindow(edit, SW_SHOW); }},
        {"the window moved", [&] { SetWindowPos(chart.chart, nullptr, 120, 110, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }},
        {"the chart in front", [&] { chart.takeForeground(nullptr, pump); }},
    };
    for (const auto& c : cases) {
        bool arrived = changeArrives(events, c.change);
        EXPECT_TRUE(arrived || !events.heard()) << c.name << ": missing where other events arrive";
        std::printf("%s: %s\n", c.name, arrived ? "arrived" : "missing");
    }
}

}  // namespace
