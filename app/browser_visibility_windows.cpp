/*
 * Reads the main window's state through Win32 and hands it to browserVisibility::sync.
 */
#include "browser_visibility_windows.h"

#include "app_windows.h"

void syncBrowserVisibility(app& a, bool focus) {
    if (!a.visibility.ready || !a.chromium) return;
    bool visible = IsWindowVisible(a.hwnd);
    bool minimized = IsIconic(a.hwnd);
    RECT client{};
    // A failed query leaves an empty rectangle, so sync sees 0 by 0 and hides the view.
    if (!GetClientRect(a.hwnd, &client)) client = RECT{};
    auto synced = a.visibility.sync(a.chromium.get(), visible, minimized, client.right - client.left,
                                    client.bottom - client.top, focus);
    if (!synced) Printf(a.log, "warn", "WebView2 visibility synchronization failed");
}
