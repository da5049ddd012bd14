/*
 * Applies the placement arithmetic to the live main window and carries its rectangle back into the
 * settings. Opening uses stored bounds that still fit a monitor and docks otherwise, while later
 * corrections move the window only when its rectangle needs it. trackNormal must run before
 * persist for the latest position to reach the file.
 */
#include "settings_windows.h"

#include "app_windows.h"
#include "window_windows.h"

Rect dockedBounds(app& a) {
    Rect work = monitorWorkArea(MonitorFromWindow(a.hwnd, MONITOR_DEFAULTTOPRIMARY)).value_or(fallbackWorkArea);
    return defaultBounds(work, dpiForWindow(a.hwnd), defaultPanelWidth, defaultPanelHeight);
}

Rect restoredFullBounds(app& a, const Rect& r) {
    if (!r.empty()) {
        RECT query{r.Left, r.Top, r.Right, r.Bottom};
        // A rectangle that touches no monitor yields a null handle here, not the nearest monitor.
        if (auto work = monitorWorkArea(MonitorFromRect(&query, MONITOR_DEFAULTTONULL)))
            if (auto fitted = fitBounds(r, *work, leastVisiblePanel)) return *fitted;
    }
    return dockedBounds(a);
}

Rect initialBounds(app& a) { return a.settings.Bounds ? restoredFullBounds(a, *a.settings.Bounds) : dockedBounds(a); }

void recoverFullPlacement(app& a) {
    if (a.compact || IsZoomed(a.hwnd)) return;
    auto work = monitorWorkArea(MonitorFromWindow(a.hwnd, MONITOR_DEFAULTTONEAREST));
    if (!work) return;
    Rect r = windowRect(a.hwnd);
    if (r.empty()) return;
    Rect clamped = clampInto(r, *work);
    if (clamped == r) return;
    setWindowPos(a.hwnd, nullptr, clamped, SWP_NOZORDER | SWP_NOACTIVATE);
}

void fitOversizedPanel(app& a, HWND hwnd) {
    if (hwnd != a.hwnd || a.compact || a.placing || IsIconic(hwnd) || IsZoomed(hwnd)) return;
    auto work = monitorWorkArea(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
    if (!work) return;
    if (auto fitted = oversizedPanelBounds(windowRect(hwnd), *work))
        setWindowPos(hwnd, nullptr, *fitted, SWP_NOZORDER | SWP_NOACTIVATE);
}

void applyTopmost(app& a, bool on) {
    SetWindowPos(a.hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void trackNormal(app& a) {
    // A minimized or maximized rectangle must not replace the restored one.
    if (!a.hwnd || IsIconic(a.hwnd) || IsZoomed(a.hwnd)) return;
    Rect r = windowRect(a.hwnd);
    if (r.empty()) return;
    if (a.compact) a.settings.CompactBounds = r;
    else a.lastNormal = r;
}

void persist(app& a) {
    // An empty lastNormal leaves the Bounds already in the settings as they are.
    if (!a.lastNormal.empty()) a.settings.Bounds = a.lastNormal;
    if (auto saved = saveSettings(a.sPath, a.settings); !saved) Printf(a.log, "warn", "could not save settings: %v", saved.error());
}
