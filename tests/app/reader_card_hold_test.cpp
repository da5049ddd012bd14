/*
 * Checks the rules for where the reader's bar may appear, when it must yield to the window in
 * front and how a yielded card is remembered. Windows are represented by plain rectangles, flags
 * and callbacks, so the edge cases are exact to the pixel and need no real window. Most tests run
 * a table of independent cases; the reveal request, the style ownership and the yield recovery are
 * stepped through in order, each step building on the state left by the one before.
 */
#include <gtest/gtest.h>

#include <map>

#include "reader_card_hold.h"

namespace {

// With a 440 by 92 bar in this work area, a corner position has its left at 0 or 1480 (1920 - 440)
// and its top at 0 or 948 (1040 - 92). The expected rectangles below come from these numbers.
const Rect work{0, 0, 1920, 1040};
constexpr int barWidth = 440, barHeight = 92;

// Rect stores its right and bottom edges, so a position and size must be added up first: at(600,
// 300, 600, 400) ends at 1200 and 700.
Rect at(int left, int top, int width, int height) { return Rect{left, top, left + width, top + height}; }

// Turns a missing rectangle into "none", so that the expected value can be one string and a
// failure prints the coordinates.
std::string text(const std::optional<Rect>& r) {
    if (!r) return "none";
    return std::to_string(r->Left) + "," + std::to_string(r->Top) + "," + std::to_string(r->Right) + "," +
           std::to_string(r->Bottom);
}

}  // namespace

TEST(readerCardHoldTest, cardPlacementCorners) {
    struct placementCase {
        const char* name;
        Rect work;
        Rect chart;
        int width, height;
        bool fallback;
        std::string want;
    };
    // Bottom-right is used whenever it is clear. With the right half covered the bar goes
    // bottom-left, and with the bottom half covered top-right, although top-left is clear in both
    // cases. The fallback permits covering the chart, again at bottom-right, but it does not
    // permit a bar larger than the work area. An empty chart blocks nothing. Corners are measured
    // from the work area's own edges, so on the monitor to the left the bar spans -1920 to -1480.
    const placementCase cases[] = {
        {"chart in the middle: bottom-right", work, at(600, 300, 600, 400), barWidth, barHeight, false,
         "1480,948,1920,1040"},
        {"chart on the right half: bottom-left", work, Rect{960, 0, 1920, 1040}, barWidth, barHeight, false,
         "0,948,440,1040"},
        {"chart on the bottom half: top-right", work, Rect{0, 520, 1920, 1040}, barWidth, barHeight, false,
         "1480,0,1920,92"},
        {"chart below the top strip: top-right", work, Rect{300, 92, 1920, 1040}, barWidth, barHeight, false,
         "1480,0,1920,92"},
        {"touching the chart's edge is clear of it", work, Rect{0, 0, 1480, 1040}, barWidth, barHeight, false,
         "1480,948,1920,1040"},
        {"one pixel into the chart is not", work, Rect{0, 0, 1481, 1040}, barWidth, barHeight, false, "none"},
        {"whole work area covered, no fallback", work, work, barWidth, barHeight, false, "none"},
        {"whole work area covered, fallback over the chart", work, work, barWidth, barHeight, true,
         "1480,948,1920,1040"},
        {"work area exactly as wide as the bar", Rect{100, 0, 540, 1040}, Rect{}, barWidth, barHeight, true,
         "100,948,540,1040"},
        {"work area one pixel narrower than the bar", Rect{100, 0, 539, 1040}, Rect{}, barWidth, barHeight, true,
         "none"},
        {"work area one pixel lower than the bar", Rect{0, 0, 1920, 91}, Rect{}, barWidth, barHeight, true, "none"},
        {"empty work area", Rect{}, Rect{}, barWidth, barHeight, true, "none"},
        {"no width", work, Rect{}, 0, barHeight, true, "none"},
        {"monitor left of the primary", Rect{-1920, 0, 0, 1040}, at(-1000, 0, 1000, 1040), barWidth, barHeight, false,
         "-1920,948,-1480,1040"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(readerCardPlacement(c.work, c.chart, c.width, c.height, c.fallback)), c.want);
    }
}

TEST(readerCardHoldTest, revealFlags) {
    // A show request that asks to keep size and position, plus one further bit, 0x10, that has to
    // survive in both kinds of result.
    const std::uint32_t show = readerPosShowWindow | readerPosNoSize | readerPosNoMove | 0x10;
    const Rect chart{960, 0, 1920, 1040};
    struct revealCase {
        const char* name;
        bool autoShown, compact, dragging;
        std::uint32_t flags;
        Rect work, anchor;
        std::optional<readerReveal> want;
    };
    // A placed reveal drops the no-size and no-move bits so that its rectangle can take effect. A
    // refused one swaps show for hide, keeps those two bits and carries no rectangle. An empty
    // result means the request is left as it came: the rule covers only a show of the compact,
    // auto-shown bar while it is not being dragged.
    const revealCase cases[] = {
        {"placed beside the chart", true, true, false, show, work, chart,
         readerReveal{readerPosShowWindow | 0x10, Rect{0, 948, 440, 1040}}},
        {"no corner: the show becomes a hide", true, true, false, show, work, work,
         readerReveal{0x10 | readerPosHideWindow | readerPosNoSize | readerPosNoMove, std::nullopt}},
        {"no anchor: hide", true, true, false, show, work, Rect{},
         readerReveal{0x10 | readerPosHideWindow | readerPosNoSize | readerPosNoMove, std::nullopt}},
        {"not auto-shown", false, true, false, show, work, chart, std::nullopt},
        {"full panel", true, false, false, show, work, chart, std::nullopt},
        {"dragging", true, true, true, show, work, chart, std::nullopt},
        {"not a show", true, true, false, readerPosNoSize | readerPosNoMove, work, chart, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readerRevealPosition(c.autoShown, c.compact, c.dragging, c.flags, barWidth, barHeight, c.work, c.anchor),
                  c.want);
    }

    // The hidden auto-shown bar: a current hold may cover the chart rather than stay hidden.
    readerRevealRequest r{.hostAutoShown = true, .compact = true, .flags = show, .width = barWidth,
                          .height = barHeight, .work = work, .anchor = work};
    // The anchor fills the whole work area, so no corner is clear and the show turns into a hide.
    EXPECT_EQ(readerConstrainedReveal(r)->flags & readerPosHideWindow, readerPosHideWindow);
    // Only this field changes, and the same request now gets the fallback place at bottom-right,
    // over the chart.
    r.holdCurrent = true;
    EXPECT_EQ(readerConstrainedReveal(r), (readerReveal{readerPosShowWindow | 0x10, Rect{1480, 948, 1920, 1040}}));
    // A bar that is already visible is not constrained at all, even with the hold still current.
    r.windowVisible = true;
    EXPECT_EQ(readerConstrainedReveal(r), std::nullopt);
}

namespace {

// The window's extended style as the window system would keep it, with failures on demand.
class fakeStyle final : public readerActivationStyle {
public:
    // Starts with no bits set; a test sets the bits that the window is meant to have beforehand.
    std::uint32_t style = 0;
    // failWrite reports the failure, while writeIgnored reports success and leaves the style as it
    // was. The second can be noticed only by reading the style again.
    bool failRead = false, failWrite = false, failRefresh = false, writeIgnored = false;
    int writes = 0;

    std::optional<std::uint32_t> read() override {
        if (failRead) return std::nullopt;
        return style;
    }
    bool write(std::uint32_t s) override {
        // Counted before the failure switches are looked at, so a failed attempt counts as well.
        ++writes;
        if (failWrite) return false;
        if (!writeIgnored) style = s;
        return true;
    }
    bool refresh() override { return !failRefresh; }
};

}  // namespace

TEST(readerCardHoldTest, noActivateStyleOwnership) {
    {
        SCOPED_TRACE("set and cleared by us");
        fakeStyle w;
        w.style = readerStyleTopmost;
        readerAutomaticActivation a;
        EXPECT_TRUE(a.set(w, true));
        EXPECT_TRUE(a.owned);
        EXPECT_EQ(w.style, readerStyleTopmost | readerStyleNoActivate);
        // Turning it off removes only the no-activate bit; the topmost bit set beforehand must
        // remain.
        EXPECT_TRUE(a.set(w, false));
        EXPECT_FALSE(a.owned);
        EXPECT_EQ(w.style, readerStyleTopmost);
    }
    {
        SCOPED_TRACE("already set by someone else: on succeeds without ownership, off leaves it");
        fakeStyle w;
        w.style = readerStyleNoActivate;
        readerAutomaticActivation a;
        EXPECT_TRUE(a.set(w, true));
        EXPECT_FALSE(a.owned);
        EXPECT_TRUE(a.set(w, false));
        EXPECT_EQ(w.style, readerStyleNoActivate);
        // Neither call wrote: the bit was already on for the first, and the second must not clear
        // a bit it does not own.
        EXPECT_EQ(w.writes, 0);
    }
    struct failureCase {
        const char* name;
        std::function<void(fakeStyle&)> breakIt;
    };
    const failureCase failures[] = {
        {"read fails", [](fakeStyle& w) { w.failRead = true; }},
        {"write fails", [](fakeStyle& w) { w.failWrite = true; }},
        {"refresh fails", [](fakeStyle& w) { w.failRefresh = true; }},
        {"write does not stick", [](fakeStyle& w) { w.writeIgnored = true; }},
    };
    // Each failure is tried in both directions: switching on from a clear style, and switching off
    // a bit that is already owned.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        fakeStyle w;
        readerAutomaticActivation a;
        f.breakIt(w);
        EXPECT_FALSE(a.set(w, true));
        fakeStyle healthy;
        healthy.style = readerStyleNoActivate;
        // Starts out as the owner, matching the bit set in the style above, so that switching off
        // has something to clear.
        readerAutomaticActivation owner{true};
        f.breakIt(healthy);
        EXPECT_FALSE(owner.set(healthy, false));
        EXPECT_TRUE(owner.owned) << "ownership is kept until the bit is really off";
    }
}

TEST(readerCardHoldTest, overlayYieldsOnOnePixelOfOverlap) {
    const Rect chart{100, 100, 900, 700};
    struct overlapCase {
        const char* name;
        Rect window;
        bool want;
    };
    // Right and bottom edges are exclusive. The chart ends at 900, so a window starting at 899
    // shares one column with it and one starting at 900 shares none. A window without width
    // overlaps nothing, even when it lies inside the chart.
    const overlapCase cases[] = {
        {"one pixel over the right edge", Rect{899, 200, 1300, 300}, true},
        {"touching the right edge", Rect{900, 200, 1300, 300}, false},
        {"one pixel over the bottom edge", Rect{200, 699, 600, 800}, true},
        {"touching the bottom edge", Rect{200, 700, 600, 800}, false},
        {"touching the left edge", Rect{0, 200, 100, 300}, false},
        {"touching the top edge", Rect{200, 0, 600, 100}, false},
        {"inside", Rect{200, 200, 300, 300}, true},
        {"empty window", Rect{200, 200, 200, 300}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readerShouldYield(true, false, true, false, true, c.window, chart), c.want);
    }
    // Overlaps the chart from 800 to 900, so in the five calls below the overlap cannot be the
    // reason for the false result; the single changed flag is.
    const Rect over{800, 200, 1300, 300};
    EXPECT_FALSE(readerShouldYield(false, false, true, false, true, over, chart));
    EXPECT_FALSE(readerShouldYield(true, true, true, false, true, over, chart));
    EXPECT_FALSE(readerShouldYield(true, false, false, false, true, over, chart));
    EXPECT_FALSE(readerShouldYield(true, false, true, true, true, over, chart));
    EXPECT_FALSE(readerShouldYield(true, false, true, false, false, over, chart));

    const readerOverlayView yieldingView{.hostExists = true, .processExists = true, .configReady = true,
                                         .windowVisible = true, .foregroundExists = true,
                                         .foregroundProcessKnown = true, .window = over, .foregroundClient = chart};
    // The unchanged view has to yield first; otherwise the blocked cases below would prove
    // nothing.
    EXPECT_TRUE(readerOverlayMayYield(yieldingView));
    struct viewCase {
        const char* name;
        std::function<void(readerOverlayView&)> change;
    };
    const viewCase blocked[] = {
        {"a card hold blocks", [](auto& v) { v.holdBlocks = true; }},
        {"paused", [](auto& v) { v.paused = true; }},
        {"no ready configuration", [](auto& v) { v.configReady = false; }},
        {"no worker", [](auto& v) { v.processExists = false; }},
        {"minimised", [](auto& v) { v.windowMinimised = true; }},
        {"foreground is the main window", [](auto& v) { v.foregroundIsMain = true; }},
        {"foreground of this process", [](auto& v) { v.foregroundIsThisProcess = true; }},
        {"foreground process unknown", [](auto& v) { v.foregroundProcessKnown = false; }},
        {"touching only", [](auto& v) { v.window = Rect{900, 200, 1300, 300}; }},
    };
    for (const auto& c : blocked) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that exactly one change separates it from the view that
        // yields.
        readerOverlayView v = yieldingView;
        c.change(v);
        EXPECT_FALSE(readerOverlayMayYield(v));
    }
}

TEST(readerCardHoldTest, obscuredHold) {
    const Rect window{1480, 948, 1920, 1040};
    struct obscuredCase {
        const char* name;
        bool held, visible, minimised, other, above;
        Rect foreground;
        bool want;
    };
    // A held window counts as obscured when it is hidden, minimised or covered completely by
    // another window above it. Equal edges still count as covered. A foreground that ends at 1919
    // leaves the column from 1919 to 1920 visible, which is enough for false. Without a hold the
    // answer is false whatever the rest says.
    const obscuredCase cases[] = {
        {"covered completely from above", true, true, false, true, true, Rect{0, 0, 1920, 1040}, true},
        {"covered with coinciding edges", true, true, false, true, true, window, true},
        {"covered but below", true, true, false, true, false, Rect{0, 0, 1920, 1040}, false},
        {"one pixel of the window uncovered", true, true, false, true, true, Rect{0, 0, 1919, 1040}, false},
        {"hidden", true, false, false, false, false, Rect{}, true},
        {"minimised", true, true, true, false, false, Rect{}, true},
        {"nothing held", false, false, true, true, true, Rect{0, 0, 1920, 1040}, false},
        {"foreground is the window itself", true, true, false, false, true, Rect{0, 0, 1920, 1040}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readerHoldObscured(c.held, c.visible, c.minimised, c.other, c.above, window, c.foreground), c.want);
    }
}

TEST(readerCardHoldTest, zOrderWalk) {
    // Each window maps to the one just above it; 0 is the top.
    auto walk = [](std::map<readerWindowHandle, readerWindowHandle> above, readerWindowHandle foreground, int* steps) {
        // The walk starts at window 1 and asks the callback for the next window up, so steps
        // counts the lookups. A handle that is not in the map answers 0, the top.
        return readerWindowAbove(1, foreground, [&](readerWindowHandle h) {
            ++*steps;
            auto it = above.find(h);
            return it == above.end() ? readerWindowHandle(0) : it->second;
        });
    };
    int steps = 0;
    // Goes from 1 to 2, 3 and 4, meeting the foreground on the third lookup.
    EXPECT_TRUE(walk({{1, 2}, {2, 3}, {3, 4}}, 4, &steps));
    EXPECT_FALSE(walk({{1, 2}, {2, 3}}, 9, &steps)) << "the top reached without meeting it";
    steps = 0;
    EXPECT_FALSE(walk({{1, 1}}, 9, &steps)) << "a step back to the start";
    EXPECT_EQ(steps, 1);
    steps = 0;
    EXPECT_FALSE(walk({{1, 2}, {2, 3}, {3, 2}}, 9, &steps)) << "a cycle further up";
    // The lookups give 2, 3 and then 2 again. The walk stops on that repeat although it never
    // returned to window 1, so comparing with the start alone would not be enough.
    EXPECT_EQ(steps, 3);

    std::map<readerWindowHandle, readerWindowHandle> tall;
    // A chain without a cycle in which step n arrives at window n + 1. Step 256 therefore reaches
    // 257, while 258 would need one step more than the walk allows.
    for (readerWindowHandle h = 1; h < 1000; ++h) tall[h] = h + 1;
    steps = 0;
    EXPECT_TRUE(walk(tall, 257, &steps)) << "met on the 256th step";
    steps = 0;
    EXPECT_FALSE(walk(tall, 258, &steps)) << "beyond 256 steps";
    EXPECT_EQ(steps, 256);
}

TEST(readerCardHoldTest, yieldRecovery) {
    readerYieldRecovery r;
    std::vector<std::string> ran;
    // Builds a step that records its name when it runs and then returns the given result. The name
    // and result are captured by value because the returned lambda outlives this call.
    auto step = [&](std::string name, bool ok = true) {
        return [&ran, name, ok] {
            ran.push_back(name);
            return ok;
        };
    };
    EXPECT_TRUE(r.yield("card-1", [] { return true; }, {step("a"), step("b"), step("c")}));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r.cardID, "card-1") << "kept so a repeated cue brings the card back";

    ran.clear();
    // The failing step is itself recorded, but the one after it does not run, and the remembered
    // card is cleared.
    EXPECT_FALSE(r.yield("card-2", [] { return true; }, {step("a"), step("b", false), step("c")}));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.cardID, "");

    ran.clear();
    bool dragging = false;
    // The second step returns true and only sets the flag, so it is the condition, asked again
    // between steps, that keeps "c" from running. That step records nothing, which is why the list
    // holds just "a".
    EXPECT_FALSE(r.yield("card-3", [&] { return !dragging; },
                         {step("a"), [&] { dragging = true; return true; }, step("c")}));
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    EXPECT_EQ(r.cardID, "") << "a drag started mid-yield clears the recovery";

    // A cancellation from inside a step wins: the newer owner of the serial is left alone.
    const auto before = r.serial;
    // The step succeeds, yet the yield reports false because the serial changed underneath it. It
    // also must not clear the card on its way out, since "other" was stored after the
    // cancellation.
    EXPECT_FALSE(r.yield("card-4", [] { return true; }, {[&] { r.cancel(); r.cardID = "other"; return true; }}));
    EXPECT_EQ(r.cardID, "other");
    // One increase comes from the yield and one from the cancellation; giving up adds no third.
    EXPECT_EQ(r.serial, before + 2);
}
