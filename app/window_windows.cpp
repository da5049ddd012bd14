/*
 * Creates the main window and turns its messages into changes of the shared app state. wndProc
 * passes a message on only once createWindow has kept the handle in the app, and stops exceptions
 * at the system boundary; wndProcInner then picks the handler and decides whether the default
 * procedure runs too. Work from the app's queue arrives the same way: its wake function posts
 * WM_APP_UI, and the handler drains the queue on the window's thread. The remaining functions wrap
 * single system calls for monitors, DPI, rectangles and the shell.
 */
#include "window_windows.h"

#include <shellapi.h>

#include "app_windows.h"
#include "minibar_windows.h"
#include "page_hooks_windows.h"
#include "reader_hooks_windows.h"
#include "settings_windows.h"
#include "tray_windows.h"

namespace {

constexpr DWORD fullPanelStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Once the window is gone nothing may reach it: a pipe message is refused rather than
// accepted and lost.
void onDestroy(app& a) {
    closeReader(a);
    removeTrayIcon(a);
    a.stopBackgroundWork();
    PostQuitMessage(0);
}

void onSize(app& a, WPARAM kind) {
    if (kind == SIZE_MINIMIZED) {
        a.minimized = true;
        releaseReaderCardHold(a);
    } else if (kind == SIZE_RESTORED) {
        // Only a return from minimised refits the compact bar; an ordinary resize also arrives as
        // SIZE_RESTORED. The flag is cleared first, so a WM_SIZE sent during the refit would not
        // enter this branch again.
        if (a.minimized) {
            a.minimized = false;
            if (a.compact) fitCompact(a, a.compactScale, a.compactH);
        }
        trackNormal(a);
    }
    syncPageRuntime(a, false);
}

void onActivate(app& a, WPARAM wp) {
    // The high word of wParam carries the minimised state, so only the low word can be compared.
    if (LOWORD(wp) == WA_INACTIVE) return;
    // Restoring a card's minimised window without activating it can still make it this
    // thread's active window (Wine does); only coming to the foreground is the user's doing,
    // and only then may the page take the keyboard.
    if (GetForegroundWindow() != a.hwnd) return;
    cancelReaderYieldRecovery(a);
    if (releaseReaderActivation(a)) clearReaderAutoShown(a);
    syncPageRuntime(a, true);
}

void onClose(app& a) {
    // Closing to the tray keeps the window and its state alive, so nothing is torn down. On a real
    // close the placement is saved while the window still exists: DestroyWindow runs onDestroy
    // before it returns.
    if (a.closeToTrayActive()) {
        hideToTray(a);
        return;
    }
    trackNormal(a);
    persist(a);
    removeTrayIcon(a);
    DestroyWindow(a.hwnd);
}

// A card the reader showed on its own must not take the focus when clicked.
bool keepsCardInactive(app& a) { return readerExists(a) && readerCardAutoShown(a); }

// Only the minimum size is replaced; the other limits stay as the system filled them in. The
// compact bar has its own DPI-scaled minimum, while the full panel's also depends on the work area
// of the nearest monitor.
void onGetMinMaxInfo(app& a, MINMAXINFO& info) {
    int dpi = dpiForWindow(a.hwnd);
    if (a.compact) {
        info.ptMinTrackSize = {scaleForDpi(compactMinimumWidth, dpi), scaleForDpi(compactMinimumHeight, dpi)};
        return;
    }
    Rect work = monitorWorkArea(MonitorFromWindow(a.hwnd, MONITOR_DEFAULTTONEAREST)).value_or(Rect{});
    pixelSize least = minimumTrackSize(work, dpi, minimumPanelWidth, minimumPanelHeight);
    info.ptMinTrackSize = {least.width, least.height};
}

void onWindowPosChanged(app& a, HWND hwnd) {
    fitOversizedPanel(a, hwnd);
    syncPageRuntime(a, false);
}

bool onSysCommand(app& a, WPARAM wp) {
    // The system uses the low four bits itself, so they are masked off: 0xF022 still counts as
    // SC_MINIMIZE (0xF020). Returning true keeps the default procedure from minimising the window
    // a second time.
    if ((wp & 0xFFF0) != SC_MINIMIZE) return false;
    cancelReaderYieldRecovery(a);
    minimizeTaskbarWindow(a);
    return true;
}

bool onTimer(app& a, WPARAM id) {
    if (id == readerTimerID) {
        readerTick(a);
        return true;
    }
    if (id == dragTimerID) {
        dragTick(a);
        return true;
    }
    return false;
}

// Runs once when the user lets go, so a drag is saved once and not at every step.
void onExitSizeMove(app& a) {
    trackNormal(a);
    persist(a);
}

// During the first placement the shell's own bounds win over the system's suggestion.
void onDpiChanged(app& a, const RECT& suggested) {
    // The move in createWindow can bring this message in while `placing` is set, and taking the
    // suggested rectangle then would replace the bounds just chosen.
    Rect target = (a.placing && !a.compact) ? a.lastNormal : Rect{suggested.left, suggested.top, suggested.right, suggested.bottom};
    setWindowPos(a.hwnd, nullptr, target, SWP_NOZORDER | SWP_NOACTIVATE);
}

void onHotkey(app& a, WPARAM id) {
    if (id == readerDebugHotkeyID) toggleReaderDebug(a);
    else if (id == readerReviewHotkeyID) selectReaderReview(a);
}

// A new taskbar has lost the old icons, so the icon is added again. If that fails while the window
// is hidden, the user would have no way to reach it, so it is shown minimised on the taskbar.
void onTaskbarCreated(app& a) {
    a.trayAdded = false;
    if (addTrayIcon(a) || IsWindowVisible(a.hwnd)) return;
    ShowWindow(a.hwnd, SW_SHOWMINNOACTIVE);
    syncPageRuntime(a, false);
}

LRESULT wndProcInner(app& a, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The message number is known only at run time and so cannot be a case label. The test for 0
    // keeps WM_NULL from matching if there is no number.
    if (msg != 0 && msg == taskbarCreatedMessage()) {
        onTaskbarCreated(a);
        return 0;
    }
    // A case that breaks also gets the default handling below; one that returns ends the message
    // here.
    switch (msg) {
    case WM_DESTROY: onDestroy(a); return 0;
    case WM_MOVE: syncPageRuntime(a, false); break;
    case WM_SIZE: onSize(a, wp); return 0;
    case WM_ACTIVATE: onActivate(a, wp); break;
    case WM_CLOSE: onClose(a); return 0;
    case WM_MOUSEACTIVATE:
        if (keepsCardInactive(a)) return MA_NOACTIVATE;
        break;
    case WM_GETMINMAXINFO: onGetMinMaxInfo(a, *reinterpret_cast<MINMAXINFO*>(lp)); return 0;
    case WM_WINDOWPOSCHANGING: constrainReaderReveal(a, *reinterpret_cast<WINDOWPOS*>(lp)); break;
    // This must reach the default procedure, which sends WM_SIZE and WM_MOVE from it; returning 0
    // would silence both of those cases.
    case WM_WINDOWPOSCHANGED: onWindowPosChanged(a, hwnd); break;
    case WM_COMMAND:
        // Menu commands carry a zero lParam; a nonzero one is a control's window handle.
        if (lp != 0) break;
        onTrayCommand(a, LOWORD(wp));
        return 0;
    case WM_SYSCOMMAND:
        if (onSysCommand(a, wp)) return 0;
        break;
    case WM_TIMER:
        if (onTimer(a, wp)) return 0;
        break;
    case WM_EXITSIZEMOVE: onExitSizeMove(a); break;
    case WM_DPICHANGED: onDpiChanged(a, *reinterpret_cast<const RECT*>(lp)); return 0;
    case WM_HOTKEY: onHotkey(a, wp); return 0;
    case WM_APP_UI: a.drain(); return 0;
    case WM_APP_TRAY: onTrayNotification(a, lp); return 0;
    case WM_APP_QUIT: a.quit(); return 0;
    case WM_APP_ATTENTION: attention(a); return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    app* a = theApp;
    // Messages sent while CreateWindowExW runs arrive before the handle is kept.
    if (!a || !a->hwnd || a->hwnd != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return wndProcInner(*a, hwnd, msg, wp, lp);
    } catch (...) {
        // The exception is captured before the inner try, which swallows a failure of the logging
        // itself: anything leaving this noexcept function would end the process.
        auto failure = std::current_exception();
        try {
            logPanic(a->log.get(), fmt("window procedure (msg 0x%x)", msg), failure);
        } catch (...) {  // the operation's text could not be made
        }
    }
    // After a failed handler the message still gets default handling, so a WM_CLOSE whose handler
    // threw destroys the window.
    return DefWindowProcW(hwnd, msg, wp, lp);
}

status createWindow(app& a) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::wstring className = wide(windowClassName());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = className.c_str();
    // A class left registered by an earlier call is reused.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return lastSystemError();

    HWND hwnd = CreateWindowExW(0, className.c_str(), wide(windowTitle()).c_str(), fullPanelStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, 420, 800, nullptr, nullptr, instance, nullptr);
    if (!hwnd) return lastSystemError();
    // Kept before the placement below, because until then wndProc gives every message to the
    // default procedure and the size limits and DPI handling here would not apply.
    a.hwnd = hwnd;
    a.queue->setWake([hwnd] { PostMessageW(hwnd, WM_APP_UI, 0, 0); });

    a.lastNormal = initialBounds(a);
    a.placing = true;
    setWindowPos(hwnd, nullptr, a.lastNormal, SWP_NOZORDER | SWP_NOACTIVATE);
    a.placing = false;
    recoverFullPlacement(a);

    if (a.cfg.StartCompact) enterCompact(a);
    else if (a.onTop()) applyTopmost(a, true);

    // A normal start waits on the taskbar, minimized and not activated.
    ShowWindow(hwnd, a.background ? SW_HIDE : SW_SHOWMINNOACTIVE);
    return {};
}

std::optional<Rect> monitorWorkArea(HMONITOR monitor) {
    if (!monitor) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

int dpiForWindow(HWND hwnd) {
    using getDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up once, and a missing function is remembered too. A result of 0 means the window was
    // not valid and falls through to 96.
    static const auto get = systemFunction<getDpiForWindow>(L"user32.dll", "GetDpiForWindow");
    if (get)
        if (UINT dpi = get(hwnd)) return static_cast<int>(dpi);
    return 96;
}

BOOL setWindowPos(HWND hwnd, HWND insertAfter, const Rect& r, UINT flags) {
    return SetWindowPos(hwnd, insertAfter, r.Left, r.Top, toPixels(r.width()), toPixels(r.height()), flags);
}

Rect windowRect(HWND hwnd) {
    RECT r{};
    if (!GetWindowRect(hwnd, &r)) return {};
    return {r.left, r.top, r.right, r.bottom};
}

status shellOpen(std::string_view target) {
    // ShellExecuteW returns a number dressed as a handle: above 32 means success.
    auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code > 32) return {};
    return fail(systemErrorText(ERROR_ACCESS_DENIED));
}
