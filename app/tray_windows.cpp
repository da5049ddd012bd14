/*
 * Runs the notification-area icon and its menu, and shows, hides and minimises the window. Clicks
 * arrive in onTrayNotification, which opens the menu, toggles the window or selects a review;
 * onTrayCommand carries out a command by its identifier. The trayAdded flag set by addTrayIcon
 * decides whether hideToTray really hides the window or only minimises it. The window and its
 * state live in the app passed in; only the registered taskbar message is kept here.
 */
#include "tray_windows.h"

#include <shellapi.h>

#include <algorithm>

#include "app_windows.h"
#include "minibar_windows.h"
#include "page_hooks_windows.h"
#include "reader_hooks_windows.h"
#include "settings_windows.h"
#include "startup_windows.h"
#include "window_windows.h"

namespace {

constexpr UINT trayIconID = 1;
UINT taskbarCreated = 0;

// The shell finds an icon by window and identifier together, so adding and deleting both start
// from this record.
NOTIFYICONDATAW trayRecord(app& a) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = a.hwnd;
    nid.uID = trayIconID;
    return nid;
}

// LR_SHARED leaves the icon with the system, so no caller destroys the handle.
HICON smallAppIcon() {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

void appendItem(HMENU menu, WORD id, const char* text, UINT flags = MF_STRING) {
    AppendMenuW(menu, flags | MF_STRING, id, wide(text).c_str());
}

void toggleOnTop(app& a) {
    bool on = !a.onTop();
    setOnTop(a, on);
    if (pageRuntimeReady(a)) sendPageEvent(a, "window:always-on-top", on ? "true" : "false");
}

void resetWindowPosition(app& a) {
    showWindow(a);
    if (a.compact) {
        a.settings.CompactBounds.reset();
        setWindowPos(a.hwnd, nullptr, compactRect(a), SWP_NOZORDER);
    } else {
        // A maximised window is restored first so that the docked rectangle applies to its normal
        // state.
        if (IsZoomed(a.hwnd)) ShowWindow(a.hwnd, SW_RESTORE);
        Rect docked = dockedBounds(a);
        setWindowPos(a.hwnd, nullptr, docked, SWP_NOZORDER);
        a.lastNormal = docked;
    }
    persist(a);
}

void switchMode(app& a) {
    showWindow(a);
    if (a.compact) enterFull(a);
    else enterCompact(a);
    notifyMode(a);
}

void toggleStartOnSignIn(app& a) {
    setStartup(!startupState().enabled);
    // The state is read back instead of assuming that the request worked, so the page also learns
    // of a failed change.
    startupSetting now = startupState();
    sendPageEvent(a, "reader:startup",
                  std::string("{\"enabled\":") + (now.enabled ? "true" : "false") + ",\"available\":" + (now.available ? "true" : "false") + "}");
}

void togglePause(app& a) {
    if (readerExists(a)) pauseReader(a, !readerPaused(a));
}

}  // namespace

// cbSize tells the shell which layout it receives, so a build with a structure of another size
// stops here.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is the full structure");

UINT taskbarCreatedMessage() { return taskbarCreated; }

void copyUTF16(wchar_t* dest, std::size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    std::wstring w = wide(text);
    // One place is kept for the terminator. With capacity 4 and a text of two letters and an
    // emoji, n starts as 3, the third unit is the first half of a pair, and only the two letters
    // are copied.
    std::size_t n = std::min(w.size(), capacity - 1);
    // Never cut between the two halves of a surrogate pair.
    if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
    std::copy_n(w.data(), n, dest);
    dest[n] = L'\0';
}

bool addTrayIcon(app& a) {
    // Registered before the icon is tried, so the message is known even when adding fails and a
    // later taskbar start can be recognised.
    if (!taskbarCreated) taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    NOTIFYICONDATAW nid = trayRecord(a);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_APP_TRAY;
    nid.hIcon = smallAppIcon();
    copyUTF16(nid.szTip, windowTitle());
    a.trayAdded = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    return a.trayAdded;
}

void removeTrayIcon(app& a) {
    if (!a.trayAdded) return;
    NOTIFYICONDATAW nid = trayRecord(a);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    a.trayAdded = false;
}

HMENU buildTrayMenu(app& a, const startupSetting& startup) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    appendItem(menu, trayOpen, "Open Pellora");
    SetMenuDefaultItem(menu, trayOpen, FALSE);
    appendItem(menu, trayShowRecommendation, "Show recommendation (Ctrl+Shift+R)", readerReviewOffered(a) ? MF_ENABLED : MF_GRAYED);
    appendItem(menu, traySwitchMode, a.compact ? "Open full panel" : "Switch to mini bar");
    appendItem(menu, traySettings, "Settings (Ctrl+Shift+>)");
    appendItem(menu, trayPause, readerPaused(a) ? "Resume recommendations" : "Pause recommendations");
    // The item is left out altogether, not greyed, when the setting is not available.
    if (startup.available)
        appendItem(menu, trayStartOnSignIn, "Start on Windows sign-in", startup.enabled ? MF_CHECKED : MF_UNCHECKED);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    appendItem(menu, trayExit, "Exit Pellora");
    return menu;
}

void showTrayMenu(app& a) {
    // The offer comes before the menu is built because buildTrayMenu asks for it to enable or grey
    // the recommendation item. Both ways out drop it again.
    offerReaderReview(a);
    HMENU menu = buildTrayMenu(a, startupState());
    if (!menu) {
        dropReaderReviewOffer(a);
        return;
    }
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(a.hwnd);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, a.hwnd, nullptr);
    // Lets the menu close properly when the user clicks elsewhere.
    PostMessageW(a.hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    dropReaderReviewOffer(a);
}

void onTrayCommand(app& a, WORD id) {
    switch (id) {
    case trayOpen: showWindow(a); break;
    case trayToggleOnTop: toggleOnTop(a); break;
    case trayResetPosition: resetWindowPosition(a); break;
    case trayExit: a.quit(); break;
    case traySwitchMode: switchMode(a); break;
    case traySettings: toggleReaderDebug(a); break;
    case trayPause: togglePause(a); break;
    case trayStartOnSignIn: toggleStartOnSignIn(a); break;
    case trayShowRecommendation: selectOfferedReaderReview(a); break;
    default: break;
    }
}

void onTrayNotification(app& a, LPARAM lp) {
    switch (LOWORD(lp)) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP: showTrayMenu(a); break;
    case WM_LBUTTONUP: toggleWindow(a); break;
    case NIN_BALLOONUSERCLICK: selectReaderReview(a); break;
    default: break;
    }
}

void toggleWindow(app& a) {
    // A minimised window still counts as visible to Windows, so it needs its own test.
    if (!IsWindowVisible(a.hwnd) || IsIconic(a.hwnd)) showWindow(a);
    else hideToTray(a);
}

void showWindow(app& a) {
    if (readerExists(a)) cancelReaderYieldRecovery(a);
    // When the activation is not released, nothing is shown or brought forward.
    if (!releaseReaderActivation(a)) return;
    clearReaderAutoShown(a);
    // SW_SHOW alone would leave a minimised window minimised.
    ShowWindow(a.hwnd, IsIconic(a.hwnd) ? SW_RESTORE : SW_SHOW);
    recoverFullPlacement(a);
    SetForegroundWindow(a.hwnd);
    syncPageRuntime(a, true);
}

void hideToTray(app& a) {
    if (readerExists(a)) {
        clearReaderAutoShown(a);
        cancelReaderYieldRecovery(a);
    }
    releaseReaderActivation(a);
    // Hiding is allowed only with an icon in place, since a hidden window has no taskbar button to
    // bring it back. The placement is tracked and saved before the window disappears.
    if (a.trayAdded) {
        trackNormal(a);
        persist(a);
        ShowWindow(a.hwnd, SW_HIDE);
        releaseReaderCardHold(a);
        return;
    }
    cancelReaderYieldRecovery(a);
    minimizeTaskbarWindow(a);
}

void minimizeTaskbarWindow(app& a) {
    trackNormal(a);
    persist(a);
    ShowWindow(a.hwnd, SW_MINIMIZE);
    releaseReaderCardHold(a);
}
