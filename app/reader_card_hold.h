#pragma once
// Where the recommendation card goes and when the window gets out of the chart's way:
// pure geometry and decisions over screen rectangles. The window calls that carry them
// out live in reader_card_hold_windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rect.h"

// Position flags of a window position change, as the window system numbers them.
inline constexpr std::uint32_t readerPosNoSize = 0x1;
inline constexpr std::uint32_t readerPosNoMove = 0x2;
inline constexpr std::uint32_t readerPosShowWindow = 0x40;
inline constexpr std::uint32_t readerPosHideWindow = 0x80;
// Extended-style bits.
inline constexpr std::uint32_t readerStyleTopmost = 0x8;
inline constexpr std::uint32_t readerStyleNoActivate = 0x08000000;

// The rectangles share at least one pixel; touching edges do not overlap.
bool readerRectsOverlap(const Rect& a, const Rect& b);

// The first corner of the work area (bottom-right, bottom-left, top-right, top-left)
// where a width-by-height rectangle lies inside the work area and clear of the chart.
std::optional<Rect> readerPlacement(const Rect& work, const Rect& chart, std::int64_t width, std::int64_t height);

// readerPlacement for a usable work area and size; when no corner is clear and the
// fallback is allowed, the bottom-right corner even though it covers the chart.
std::optional<Rect> readerCardPlacement(const Rect& work, const Rect& chart, std::int64_t width, std::int64_t height,
                                        bool fallbackAllowed);

// A position change rewritten for the automatically revealed mini bar.
struct readerReveal {
    std::uint32_t flags = 0;
    std::optional<Rect> position;  // where the window goes; absent when the flags hide it
    bool operator==(const readerReveal&) const = default;
};

// Applies only when the window is auto-shown and compact, no drag is under way and the
// change shows the window; otherwise nothing (the change stays as it is). With a corner
// beside the anchor the window goes there; with none the show becomes a hide.
std::optional<readerReveal> readerRevealPosition(bool autoShown, bool compact, bool dragging, std::uint32_t flags,
                                                 std::int64_t width, std::int64_t height, const Rect& work,
                                                 const Rect& anchor);

// What the main window's position-changing message is rewritten to.
struct readerRevealRequest {
    bool hostAutoShown = false;  // a reader host exists and revealed the window for a card
    bool compact = false;
    bool dragging = false;
    bool windowVisible = false;
    bool windowMinimised = false;
    bool holdCurrent = false;
    std::uint32_t flags = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    Rect work;    // the work area of the monitor nearest to the anchor
    Rect anchor;  // the chart the card was shown for
};
// Nothing when the change is not a reveal of the hidden auto-shown mini bar, or when
// neither rule produced a result. A current hold prefers the card placement (which may
// cover the chart) over turning the show into a hide.
std::optional<readerReveal> readerConstrainedReveal(const readerRevealRequest& r);

// The main window's extended style, read and written through the window system.
class readerActivationStyle {
public:
    virtual ~readerActivationStyle() = default;
    virtual std::optional<std::uint32_t> read() = 0;
    virtual bool write(std::uint32_t style) = 0;
    // Re-applies the frame without moving, sizing, re-ordering or activating.
    virtual bool refresh() = 0;
};

// The no-activate bit as this program set it: turned off only when it was this program
// that turned it on, so a bit set by someone else is left alone.
struct readerAutomaticActivation {
    bool owned = false;
    bool set(readerActivationStyle& style, bool on);
};

// The window overlaps the chart while the reader works: it must make way.
bool readerShouldYield(bool readerActive, bool paused, bool windowVisible, bool windowMinimised, bool chartKnown,
                       const Rect& window, const Rect& chart);

// The held card's window cannot be seen: hidden, minimised, or wholly covered by another
// window that lies above it (edges may coincide).
bool readerHoldObscured(bool held, bool windowVisible, bool windowMinimised, bool foregroundIsOther,
                        bool foregroundAbove, const Rect& window, const Rect& foreground);

// Windows as opaque handles; 0 is none.
using readerWindowHandle = std::uintptr_t;
inline constexpr int readerZOrderSteps = 256;
// Walks up the z-order from `window` (next: the window just above the given one, 0 at the
// top) and tells whether `foreground` is met. Gives up (false) after 256 steps or when a
// step leads back to a window already passed.
bool readerWindowAbove(readerWindowHandle window, readerWindowHandle foreground,
                       const std::function<readerWindowHandle(readerWindowHandle)>& next);

// The card that made way for the chart, so a repeated cue can bring it back.
struct readerYieldRecovery {
    std::string cardID;
    std::uint64_t serial = 0;

    void cancel();
    // Runs the steps in order while nothing cancelled the yield and `stillValid` holds
    // before and after each; a step that returns false aborts. An abort that nothing
    // else interrupted forgets the card. True when every step ran and all still holds.
    bool yield(const std::string& card, const std::function<bool()>& stillValid,
               const std::vector<std::function<bool()>>& steps);
};

// The conditions before the overlay yields, each as the supervisor saw it this tick.
struct readerOverlayView {
    bool hostExists = false;
    bool holdBlocks = false;
    bool processExists = false;
    bool configReady = false;
    bool paused = false;
    bool windowVisible = false;
    bool windowMinimised = false;
    bool foregroundExists = false;
    bool foregroundIsMain = false;
    bool foregroundProcessKnown = false;
    bool foregroundIsThisProcess = false;
    Rect window;           // the main window's rectangle
    Rect foregroundClient; // the foreground window's client area on the screen
};
// Everything up to the job check: the reader may yield to this foreground window.
bool readerOverlayMayYield(const readerOverlayView& v);
