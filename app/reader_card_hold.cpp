/*
 * Decides where a card window fits around a chart, how a pending show is rewritten and when the
 * window has to give way, without touching the window system itself. Rectangles, flags and
 * callbacks come in; a rectangle, a flag set or a verdict goes out. The corner search is the
 * shared base: the card placement adds a size check and a fallback to it, and the reveal functions
 * turn its result into position flags. Two small objects keep state between calls: one remembers
 * who set the no-activate bit, the other numbers yields so that a newer one or a cancel stops an
 * older one.
 */
#include "reader_card_hold.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Adds in 64 bits and gives nothing when an edge leaves the 32-bit range, so the narrowing casts
// cannot wrap. Left 2147483000 with width 1000 would end at 2147484000, above 2147483647, and is
// refused.
std::optional<Rect> rectOf(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
    const std::int64_t right = left + width, bottom = top + height;
    for (std::int64_t v : {left, top, right, bottom})
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return Rect{std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom)};
}

bool inside(const Rect& r, const Rect& work) {
    return r.Left >= work.Left && r.Top >= work.Top && r.Right <= work.Right && r.Bottom <= work.Bottom;
}

bool clearOf(const Rect& r, const Rect& chart) {
    return r.Right <= chart.Left || r.Left >= chart.Right || r.Bottom <= chart.Top || r.Top >= chart.Bottom;
}

std::optional<Rect> bottomRight(const Rect& work, std::int64_t width, std::int64_t height) {
    return rectOf(std::int64_t(work.Right) - width, std::int64_t(work.Bottom) - height, width, height);
}

bool usable(const Rect& work, std::int64_t width, std::int64_t height) {
    return !work.empty() && width > 0 && height > 0 && work.width() >= width && work.height() >= height;
}

}  // namespace

bool readerRectsOverlap(const Rect& a, const Rect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

std::optional<Rect> readerPlacement(const Rect& work, const Rect& chart, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::int64_t right = std::int64_t(work.Right) - width, bottom = std::int64_t(work.Bottom) - height;
    // With a work area of 0,0 to 1920,1040 and a 300 by 100 card, right is 1620 and bottom 940. A
    // chart at 800,500 to 1920,1040 covers the first corner, so the second, 0,940 to 300,1040, is
    // returned.
    const std::optional<Rect> corners[] = {
        rectOf(right, bottom, width, height),
        rectOf(work.Left, bottom, width, height),
        rectOf(right, work.Top, width, height),
        rectOf(work.Left, work.Top, width, height),
    };
    // A card wider or taller than the work area sticks out at every corner, so the inside test
    // refuses all four.
    for (const auto& c : corners)
        if (c && inside(*c, work) && clearOf(*c, chart)) return c;
    return std::nullopt;
}

std::optional<Rect> readerCardPlacement(const Rect& work, const Rect& chart, std::int64_t width, std::int64_t height,
                                        bool fallbackAllowed) {
    if (!usable(work, width, height)) return std::nullopt;
    if (auto p = readerPlacement(work, chart, width, height)) return p;
    if (fallbackAllowed) return bottomRight(work, width, height);
    return std::nullopt;
}

std::optional<readerReveal> readerRevealPosition(bool autoShown, bool compact, bool dragging, std::uint32_t flags,
                                                 std::int64_t width, std::int64_t height, const Rect& work,
                                                 const Rect& anchor) {
    if (!autoShown || !compact || dragging || !(flags & readerPosShowWindow)) return std::nullopt;
    if (!work.empty() && !anchor.empty() && width > 0 && height > 0) {
        if (auto p = readerPlacement(work, anchor, width, height))
            return readerReveal{flags & ~(readerPosNoSize | readerPosNoMove), p};
    }
    // The show bit is swapped for the hide bit and the rectangle is frozen: flags 0x43 become
    // 0x83.
    return readerReveal{(flags & ~readerPosShowWindow) | readerPosHideWindow | readerPosNoSize | readerPosNoMove,
                        std::nullopt};
}

std::optional<readerReveal> readerConstrainedReveal(const readerRevealRequest& r) {
    if (!r.hostAutoShown || !r.compact || r.dragging || !(r.flags & readerPosShowWindow)) return std::nullopt;
    if (r.windowVisible || r.windowMinimised) return std::nullopt;
    if (r.holdCurrent) {
        if (auto p = readerCardPlacement(r.work, r.anchor, r.width, r.height, true))
            return readerReveal{r.flags & ~(readerPosNoSize | readerPosNoMove), p};
    }
    // Reached without a current hold, or when the size does not fit the work area even with the
    // fallback. The constants stand for conditions already checked above.
    return readerRevealPosition(true, true, false, r.flags, r.width, r.height, r.work, r.anchor);
}

bool readerAutomaticActivation::set(readerActivationStyle& style, bool on) {
    if (!on && !owned) return true;
    auto before = style.read();
    if (!before) return false;
    // Someone else set the bit already: this succeeds without taking ownership, so a later
    // switch-off leaves it alone.
    if (on && (*before & readerStyleNoActivate) && !owned) return true;
    // Ownership is taken before the write, so that after a failure further down a later switch-off
    // still clears the bit.
    if (on) owned = true;
    const std::uint32_t wanted = on ? (*before | readerStyleNoActivate) : (*before & ~readerStyleNoActivate);
    if (wanted != *before && !style.write(wanted)) return false;
    if (!style.refresh()) return false;
    // The style is read back, and ownership ends only once the bit is seen to be off, so a failed
    // switch-off can be repeated.
    auto after = style.read();
    if (!after || bool(*after & readerStyleNoActivate) != on) return false;
    if (!on) owned = false;
    return true;
}

bool readerShouldYield(bool readerActive, bool paused, bool windowVisible, bool windowMinimised, bool chartKnown,
                       const Rect& window, const Rect& chart) {
    return readerActive && !paused && windowVisible && !windowMinimised && chartKnown && !window.empty() &&
           !chart.empty() && readerRectsOverlap(window, chart);
}

bool readerHoldObscured(bool held, bool windowVisible, bool windowMinimised, bool foregroundIsOther,
                        bool foregroundAbove, const Rect& window, const Rect& foreground) {
    if (!held) return false;
    if (!windowVisible || windowMinimised) return true;
    return foregroundIsOther && foregroundAbove && !window.empty() && !foreground.empty() &&
           foreground.Left <= window.Left && foreground.Top <= window.Top && foreground.Right >= window.Right &&
           foreground.Bottom >= window.Bottom;
}

bool readerWindowAbove(readerWindowHandle window, readerWindowHandle foreground,
                       const std::function<readerWindowHandle(readerWindowHandle)>& next) {
    std::unordered_set<readerWindowHandle> passed{window};
    readerWindowHandle at = window;
    for (int step = 0; step < readerZOrderSteps; ++step) {
        at = next(at);
        if (at == 0) return false;
        if (at == foreground) return true;
        if (!passed.insert(at).second) return false;
    }
    return false;
}

void readerYieldRecovery::cancel() {
    cardID.clear();
    ++serial;
}

bool readerYieldRecovery::yield(const std::string& card, const std::function<bool()>& stillValid,
                                const std::vector<std::function<bool()>>& steps) {
    cardID = card;
    const std::uint64_t mine = ++serial;
    // Clears the card only while this yield is the latest; otherwise the card of a newer yield
    // would be lost.
    auto abort = [&] {
        if (serial == mine) cancel();
        return false;
    };
    for (const auto& step : steps) {
        if (serial != mine || !stillValid()) return abort();
        if (!step()) return abort();
        // Checked again because a step may itself cancel this yield or start another, either of
        // which raises the serial.
        if (serial != mine || !stillValid()) return abort();
    }
    return serial == mine && stillValid();
}

bool readerOverlayMayYield(const readerOverlayView& v) {
    if (!v.hostExists || v.holdBlocks || !v.processExists || !v.configReady || v.paused) return false;
    if (!v.windowVisible || v.windowMinimised) return false;
    if (!v.foregroundExists || v.foregroundIsMain || !v.foregroundProcessKnown || v.foregroundIsThisProcess)
        return false;
    return readerShouldYield(true, false, true, false, true, v.window, v.foregroundClient);
}
