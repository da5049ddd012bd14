#pragma once
// The recommendation card beside the chart, as the window system carries it out: the hold,
// showing without taking the focus, getting out of the chart's way, and the balloon that
// stands in for a card that does not fit. Decisions are in reader_card_hold.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rect.h"

struct app;
class readerHost;

// The current cue (by identity) and the host's generation, captured before a step that
// gives up control; current while both stand and the cue still passes validation.
struct readerPresentationFence {
    std::shared_ptr<readerHost> host;
    std::uint64_t cueVersion = 0;
    std::uint64_t generation = 0;

    static readerPresentationFence capture(app& a);
    bool current(app& a) const;
};

// The foreground chart's client area equals `source`: asks the worker to hold it.
void beginReaderCardHold(app& a, const Rect& source);
// The worker confirmed the hold: the page learns it and the card is shown.
void readerCardHoldConfirmed(app& a);
// Shows the held card without activating the window; true when it is on screen.
bool showHeldReaderCard(app& a);
// The card is on screen: the page is ready and the window visible, not minimised, topmost.
bool readerCuePresented(app& a);

// The reader host while it runs; null before start-up and after close.
std::shared_ptr<readerHost> readerLiveHost(app& a);
// The foreground window when it belongs to another program; null otherwise.
HWND readerForeignForeground(app& a);
// The client area of a window in screen pixels.
std::optional<Rect> clientRectOnScreen(HWND window);

// Whether the process runs in the worker's job; nothing when that cannot be told.
// Replaceable so a test can answer for a process it knows.
struct readerProcess;
using readerJobQuery = std::function<std::optional<bool>(const readerProcess& worker, DWORD pid)>;
extern readerJobQuery readerProcessInJob;

// The balloon that announces a card when the card cannot be shown beside the chart.
struct readerTrayNotice {
    std::string tooltip;
    std::string title;  // empty while no balloon is up
    std::string text;
};
// Modifies the tray icon; replaceable so tests see what the shell was given (the shell
// itself cannot be asked for the balloon's text).
using readerTrayNoticeSender = std::function<bool(app& a, const readerTrayNotice& notice)>;
extern readerTrayNoticeSender sendReaderTrayNotice;
bool systemReaderTrayNotice(app& a, const readerTrayNotice& notice);

inline constexpr const char* readerBalloonTitle = "Pellora recommendation";
inline constexpr const char* readerBalloonText =
    "A recommendation is available. Press Ctrl+Shift+R while viewing the chart to review.";
inline constexpr const char* readerBalloonTooltipSuffix = " \xE2\x80\x94 recommendation available";

// The chart in front is the one of `source`: announce the card by balloon.
void readerFallbackForSource(app& a, const Rect& source);
bool readerTrayAttention(app& a);
// Takes the balloon down; true when none is up afterwards (or it cannot matter).
bool clearReaderTrayAttention(app& a);
