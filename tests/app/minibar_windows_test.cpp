/*
 * Switches a real window between panel and small bar and checks its rectangle, its style and the
 * saved settings. The fixture supplies `a`, whose window, settings path and drag state are used by
 * both the tests and the functions they call. Work done on window messages and timer ticks needs a
 * pump, or a message sent directly, before its result can be checked. Drag tests replace the
 * shared cursorPos function and must put systemCursorPos back before they end.
 */
#include "minibar_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files.h"
#include "settings_windows.h"
#include "shell_window_fixture.h"

namespace {

using namespace std::chrono_literals;

class miniBarTest : public shellWindowTest {
protected:
    int dpi() const { return dpiForWindow(a.hwnd); }
    // Scale and height 0 select the default size for the dpi, as before a page has reported its
    // own.
    Rect defaultBar() const { return compactDefaultRect(primaryWorkArea(), dpi(), compactSize(0, 0, dpi())); }
};

TEST_F(miniBarTest, firstEntryDocksDefaultBarAndSwitchingBackRestoresPanel) {
    Rect panel = windowRect(a.hwnd);
    enterCompact(a);
    EXPECT_EQ(windowRect(a.hwnd), defaultBar());
    LONG_PTR style = GetWindowLongPtrW(a.hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    enterFull(a);
    EXPECT_EQ(windowRect(a.hwnd), panel);
    // WS_CAPTION is made of two bits, so the masked value is compared with the whole; a plain
    // truth test would pass with only one of them set.
    EXPECT_EQ(GetWindowLongPtrW(a.hwnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(loadSettings(a.sPath).CompactBounds, defaultBar());
}

TEST_F(miniBarTest, pageSizeGrowsBarUpAndLeft) {
    enterCompact(a);
    Rect before = windowRect(a.hwnd);
    fitCompact(a, 1.25, 120);
    // The lower right corner stays put, and the size is 440 × 1.25 by 120 × 1.25.
    EXPECT_EQ(windowRect(a.hwnd), (Rect{before.Right - 550, before.Bottom - 150, before.Right, before.Bottom}));
    EXPECT_EQ(loadSettings(a.sPath).CompactBounds, windowRect(a.hwnd));
}

TEST_F(miniBarTest, restoringMinimizedBarRefitsToLastReportedSize) {
    enterCompact(a);
    ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
    ShowWindow(a.hwnd, SW_MINIMIZE);
    pump(50ms);
    // If the window were not marked as minimized, the next call could resize it at once and the
    // restore would prove nothing.
    ASSERT_TRUE(a.minimized);
    fitCompact(a, 1.25, 120);  // reported while minimized: only remembered
    ShowWindow(a.hwnd, SW_RESTORE);
    pump(50ms);
    Rect r = windowRect(a.hwnd);
    EXPECT_EQ(r.width(), 550);
    EXPECT_EQ(r.height(), 150);
}

struct storedBarCase {
    const char* name;
    // A function, because the work area is known only once the test runs on a given screen.
    std::function<Rect(const Rect& work)> stored;
    bool reused;
};

class storedBarTest : public miniBarTest, public testing::WithParamInterface<storedBarCase> {};

TEST_P(storedBarTest, reusesStoredBarByBottomLeftCorner) {
    Rect stored = GetParam().stored(primaryWorkArea());
    a.settings.CompactBounds = stored;
    // Together with the height of 120 this gives the 550 by 150 bar that both expectations below
    // use.
    a.compactScale = 1.25;
    a.compactH = 120;
    // The stored corner can leave the larger bar partly outside, so a reused place is also
    // clamped; the default place already lies inside.
    Rect want = GetParam().reused ? clampInto(compactCandidateRect(stored, {550, 150}), primaryWorkArea())
                                  : compactDefaultRect(primaryWorkArea(), dpi(), {550, 150});
    EXPECT_EQ(compactRect(a), want);
}

// The last two cases enclose the limit: a stored bar with 29 pixels of its width still on the work
// area is given up, one with 30 is reused and pulled back in.
INSTANTIATE_TEST_SUITE_P(
    places, storedBarTest,
    testing::Values(storedBarCase{"onScreen", [](const Rect& w) { return Rect{w.Left + 40, w.Top + 200, w.Left + 480, w.Top + 292}; }, true},
                    storedBarCase{"detachedMonitor", [](const Rect&) { return Rect{-30000, -30000, -29560, -29908}; }, false},
                    storedBarCase{"overlapBelow30", [](const Rect& w) { return Rect{w.Right - 29, w.Top + 300, w.Right + 521, w.Top + 450}; }, false},
                    storedBarCase{"overlap30", [](const Rect& w) { return Rect{w.Right - 30, w.Top + 300, w.Right + 520, w.Top + 450}; }, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(miniBarTest, dragInFullModeDoesNothing) {
    cursorPos = [] { return std::optional<point>(point{10, 10}); };
    startDrag(a);
    EXPECT_FALSE(a.drag.active);
    endDrag(a);  // without a drag it only stops the timer
    EXPECT_FALSE(a.drag.active);
    cursorPos = systemCursorPos;
}

TEST_F(miniBarTest, pressAndReleaseWithoutMovingSavesNothing) {
    enterCompact(a);
    // Entering the bar may already have saved the settings; with the file gone, its absence at the
    // end shows that the drag wrote nothing.
    std::filesystem::remove(fsPath(a.sPath));
    Rect start = windowRect(a.hwnd);
    cursorPos = [&] { return std::optional<point>(point{start.Left + 5, start.Top + 5}); };
    startDrag(a);
    pump(50ms);
    endDrag(a);
    cursorPos = systemCursorPos;
    EXPECT_EQ(windowRect(a.hwnd), start);
    EXPECT_FALSE(std::filesystem::exists(fsPath(a.sPath)));
}

TEST_F(miniBarTest, dragPastTheEdgeEndsClampedAtFullSize) {
    enterCompact(a);
    Rect start = windowRect(a.hwnd);
    point cursor{start.Left + 5, start.Top + 5};
    // Reads `cursor` by reference, so the assignment below moves the mouse in mid-drag. The
    // function must be replaced before `cursor` goes out of scope.
    cursorPos = [&] { return std::optional<point>(cursor); };
    startDrag(a);
    cursor = {cursor.X + 5000, cursor.Y + 5000};
    pump(60ms);
    endDrag(a);
    cursorPos = systemCursorPos;
    Rect work = primaryWorkArea();
    Rect end = windowRect(a.hwnd);
    // The bar stops in the lower right corner at its full size; it is moved back, not cut off at
    // the edge.
    EXPECT_EQ(end, (Rect{work.Right - toPixels(start.width()), work.Bottom - toPixels(start.height()), work.Right, work.Bottom}));
    EXPECT_EQ(loadSettings(a.sPath).CompactBounds, end);
}

TEST_F(miniBarTest, dragRunningPastTwentySecondsEndsOnNextTick) {
    enterCompact(a);
    cursorPos = [] { return std::optional<point>(point{300, 300}); };
    startDrag(a);
    ASSERT_TRUE(a.drag.active);
    // Sets the start back instead of waiting: 21 seconds is just past the limit of 20.
    a.drag.started -= 21s;
    // SendMessageW returns after the tick has been handled, so no pump is needed before the check.
    SendMessageW(a.hwnd, WM_TIMER, dragTimerID, 0);
    EXPECT_FALSE(a.drag.active);
    cursorPos = systemCursorPos;
}

}  // namespace
