#include "window_windows.h"

#include "app_windows.h"

namespace {

void onUIQueue(app& a) { a.drain(); }

void onAttention(app& a) {
    ShowWindow(a.hwnd, IsIconic(a.hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(a.hwnd);
}

void onClose(app& a) { DestroyWindow(a.hwnd); }

void onDestroy(app& a) {
    a.hwnd = nullptr;
    PostQuitMessage(0);
}

LRESULT wndProcInner(app& a, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_APP_UI: onUIQueue(a); return 0;
    case WM_APP_QUIT: a.quit(); return 0;
    case WM_APP_ATTENTION: onAttention(a); return 0;
    case WM_CLOSE: onClose(a); return 0;
    case WM_DESTROY: onDestroy(a); return 0;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    app* a = theApp;
    if (!a || (a->hwnd && a->hwnd != hwnd)) return DefWindowProcW(hwnd, msg, wp, lp);
    if (!a->hwnd) a->hwnd = hwnd;
    LRESULT result = 0;
    bool handled = false;
    a->guard("wndProc", [&] {
        result = wndProcInner(*a, hwnd, msg, wp, lp);
        handled = true;
    });
    return handled ? result : 0;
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
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return fail(systemErrorText(GetLastError()));
    HWND hwnd = CreateWindowExW(0, className.c_str(), wide(windowTitle()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 420, 800, nullptr, nullptr, instance, nullptr);
    if (!hwnd) return fail(systemErrorText(GetLastError()));
    a.hwnd = hwnd;
    a.queue.setWake([hwnd] { PostMessageW(hwnd, WM_APP_UI, 0, 0); });
    ShowWindow(hwnd, a.background ? SW_HIDE : SW_SHOWNORMAL);
    return {};
}
