/*
 * Switches one window between the full panel and the mini bar, and sizes, places and drags the
 * bar. The mode is a.compact; both switches change it first, then the frame style, then the
 * position, and then persist. The page's scale and height are kept in the app and turned into
 * pixels by compactSize. A drag is polled: startDrag records the cursor and window rectangle and
 * starts a timer, dragTick follows the cursor, and endDrag stops the timer and stores the final
 * place.
 */
#include "minibar_windows.h"

#include <dwmapi.h>

#include "app_windows.h"
#include "page_hooks_windows.h"
#include "reader_hooks_windows.h"
#include "settings_windows.h"
#include "tray_windows.h"
#include "window_windows.h"

namespace {

constexpr LONG_PTR compactStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr LONG_PTR panelStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD cornerPreferenceAttribute = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr int roundCorners = 2;                  // DWMWCP_ROUND
constexpr int defaultCorners = 0;                // DWMWCP_DEFAULT
constexpr UINT dragTimerPeriodMs = 10;

// The fallback is used when no work area can be read. Callers here pass the rectangle itself, so
// it is then clamped into itself.
Rect nearestWorkAreaOr(const Rect& r, const Rect& fallback) {
    RECT query{r.Left, r.Top, r.Right, r.Bottom};
    return monitorWorkArea(MonitorFromRect(&query, MONITOR_DEFAULTTONEAREST)).value_or(fallback);
}

// When no place beside the card is found, a current hold hides the window to the tray; without
// one, the card yields.
void placeBesideReaderCard(app& a, pixelSize size) {
    if (auto place = readerCardBarPlacement(a, size)) {
        setWindowPos(a.hwnd, HWND_TOPMOST, *place, SWP_NOACTIVATE);
        return;
    }
    if (readerCardHoldCurrent(a)) hideToTray(a);
    else yieldUnfittedReaderCard(a);
}

}  // namespace

cursorReader cursorPos = systemCursorPos;

std::optional<point> systemCursorPos() {
    POINT p;
    if (!GetCursorPos(&p)) return std::nullopt;
    return point{p.x, p.y};
}

void setOnTop(app& a, bool on) {
    a.settings.KeepOnTop = on;
    applyTopmost(a, on);
    persist(a);
}

pixelSize compactSize(app& a) { return compactSize(a.compactScale, a.compactH, dpiForWindow(a.hwnd)); }

Rect compactRect(app& a) {
    pixelSize size = compactSize(a);
    if (a.settings.CompactBounds) {
        Rect candidate = compactCandidateRect(*a.settings.CompactBounds, size);
        RECT query{candidate.Left, candidate.Top, candidate.Right, candidate.Bottom};
        // Asks for a monitor that the rectangle touches, not the nearest one. A stored place that
        // fails this or the fit test gives way to the default place below.
        if (auto work = monitorWorkArea(MonitorFromRect(&query, MONITOR_DEFAULTTONULL)))
            if (fitBounds(candidate, *work, leastVisibleCompact)) return clampInto(candidate, *work);
    }
    Rect work = monitorWorkArea(MonitorFromWindow(a.hwnd, MONITOR_DEFAULTTOPRIMARY)).value_or(fallbackWorkArea);
    return compactDefaultRect(work, dpiForWindow(a.hwnd), size);
}

void setFrameStyle(app& a, bool compactStyleWanted) {
    // Carries over the visible bit alone, so a change of frame neither shows nor hides the window;
    // all other style bits are replaced.
    LONG_PTR style = GetWindowLongPtrW(a.hwnd, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongPtrW(a.hwnd, GWL_STYLE, style | (compactStyleWanted ? compactStyle : panelStyle));
    using setAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up once and kept for later calls. Without the function the corners are left alone,
    // and a Windows version that rejects the attribute does no harm, as the result is not used.
    static const auto set = systemFunction<setAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
    if (!set) return;
    int corners = compactStyleWanted ? roundCorners : defaultCorners;
    set(a.hwnd, cornerPreferenceAttribute, &corners, sizeof corners);
}

// Both tests are needed in this order: a window minimized while maximized comes back maximized
// from the first restore, and needs the second to reach its normal size.
void restoreIfMinMax(app& a) {
    if (IsIconic(a.hwnd)) ShowWindow(a.hwnd, SW_RESTORE);
    if (IsZoomed(a.hwnd)) ShowWindow(a.hwnd, SW_RESTORE);
}

void enterCompact(app& a) {
    if (a.compact) return;
    restoreIfMinMax(a);
    // Runs before a.compact changes, while the window still has the full panel's rectangle and
    // mode.
    trackNormal(a);
    a.compact = true;
    // Must come before compactRect, which reads this height through compactSize. The scale from
    // the last report is kept.
    a.compactH = 0;  // the default height until the page reports its own
    setFrameStyle(a, true);
    // SWP_FRAMECHANGED makes Windows recalculate the frame after the style change.
    setWindowPos(a.hwnd, nullptr, compactRect(a), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    applyTopmost(a, a.onTop());
    persist(a);
}

void enterFull(app& a) {
    cancelReaderYieldRecovery(a);
    // The reader steps run even when the panel is already full. If the release fails, the mode and
    // window stay as they are.
    if (!releaseReaderActivation(a)) return;
    clearReaderAutoShown(a);
    if (!a.compact) return;
    // Must run while a.compact is still true, because endDrag takes the last cursor position only
    // in compact mode.
    endDrag(a);
    restoreIfMinMax(a);
    trackNormal(a);
    a.compact = false;
    setFrameStyle(a, false);
    // This move may activate the window: the user asked for the panel.
    setWindowPos(a.hwnd, nullptr, restoredFullBounds(a, a.lastNormal), SWP_NOZORDER | SWP_FRAMECHANGED);
    recoverFullPlacement(a);
    applyTopmost(a, a.onTop());
    persist(a);
}

void fitCompact(app& a, double scale, double height) {
    // Stored before the early returns, so a report that arrives during a drag or while minimized
    // still counts the next time the size is computed.
    a.compactScale = scale;
    a.compactH = height;
    if (!a.compact || a.drag.active || IsIconic(a.hwnd)) return;
    pixelSize size = compactSize(a);
    if (readerExists(a) && readerCardAutoShown(a)) {
        placeBesideReaderCard(a, size);
        return;
    }
    Rect current = windowRect(a.hwnd);
    // An unchanged size ends here, which avoids a move and a settings write for each repeated
    // report.
    if (current.width() == size.width && current.height() == size.height) return;
    // For example, a 440 by 92 bar with its bottom at 1000 that grows to height 120 has its top
    // move from 908 to 880.
    Rect grown = refitRect(current, size);
    Rect target = clampInto(grown, nearestWorkAreaOr(grown, grown));
    setWindowPos(a.hwnd, nullptr, target, SWP_NOZORDER | SWP_NOACTIVATE);
    trackNormal(a);
    persist(a);
}

void startDrag(app& a) {
    if (!a.compact || a.drag.active) return;
    cancelReaderYieldRecovery(a);
    auto cursor = cursorPos();
    if (!cursor) return;
    a.drag = {true, *cursor, windowRect(a.hwnd), std::chrono::steady_clock::now(), false};
    SetTimer(a.hwnd, dragTimerID, dragTimerPeriodMs, nullptr);
}

void dragTick(app& a) {
    if (!a.drag.active) {
        // A timer message already queued can arrive after the drag has ended.
        KillTimer(a.hwnd, dragTimerID);
        return;
    }
    if (a.compact && dragWithinLimit(a.drag, std::chrono::steady_clock::now())) followCursor(a);
    else endDrag(a);
}

void followCursor(app& a) {
    auto cursor = cursorPos();
    if (!cursor || *cursor == a.drag.startCursor) return;
    a.drag.moved = true;
    // With SWP_NOSIZE only the rectangle's top-left corner takes effect; the window keeps its
    // present size.
    setWindowPos(a.hwnd, nullptr, draggedRect(a.drag, *cursor), SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void endDrag(app& a) {
    KillTimer(a.hwnd, dragTimerID);
    if (!a.drag.active) return;
    // Catches movement since the last tick, unless the time limit has passed.
    if (a.compact && dragWithinLimit(a.drag, std::chrono::steady_clock::now())) followCursor(a);
    bool moved = a.drag.moved;
    a.drag = {};
    // A press without movement ends here, so nothing is clamped or persisted.
    if (!moved) return;
    Rect r = windowRect(a.hwnd);
    Rect clamped = clampInto(r, nearestWorkAreaOr(r, r));
    if (clamped != r) setWindowPos(a.hwnd, nullptr, clamped, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    trackNormal(a);
    persist(a);
}

void notifyMode(app& a) {
    // The payload is JSON text, so the quotes are part of the string.
    if (pageRuntimeReady(a)) sendPageEvent(a, "window:mode", a.compact ? "\"compact\"" : "\"full\"");
}

void attention(app& a) {
    showWindow(a);
    if (pageRuntimeReady(a)) sendPageEvent(a, "window:attention");
}
