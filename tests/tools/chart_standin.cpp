// Stand-in for the health-record program's chart window, built for tests only.
//
//   chart_standin <left> <top> <right> <bottom>
//
// Opens a framed window of the class "PelloraChartStandIn" whose client area lies exactly
// at the given screen rectangle, and a hidden borderless window of the class
// "PelloraChartCover" that tests place over other windows. Both take the foreground when
// sent chartTakeForeground (WM_APP+1); tests move, show, hide and minimise them directly.
// The program ends when the chart window is closed.
#include <windows.h>

#include <cwchar>

namespace {

constexpr UINT chartTakeForeground = WM_APP + 1;
constexpr DWORD chartStyle = WS_OVERLAPPEDWINDOW;

LRESULT CALLBACK chartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case chartTakeForeground:
        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        SetForegroundWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        const wchar_t* text = L"Chart: H04.12 Dry eye syndrome";
        TextOutW(dc, 16, 16, text, static_cast<int>(wcslen(text)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DESTROY:
        if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

HWND createWindow(const wchar_t* cls, DWORD style, const RECT& r) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = chartProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, cls, cls, style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fwprintf(stderr, L"usage: chart_standin <left> <top> <right> <bottom>\n");
        return 2;
    }
    RECT client{_wtoi(argv[1]), _wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4])};
    RECT frame = client;
    AdjustWindowRectEx(&frame, chartStyle, FALSE, 0);
    HWND chart = createWindow(L"PelloraChartStandIn", chartStyle, frame);
    HWND cover = createWindow(L"PelloraChartCover", WS_POPUP, client);
    if (!chart || !cover) return 1;
    ShowWindow(chart, SW_SHOW);
    // The frame the system drew may differ from the one asked for: the client area is what counts.
    RECT got;
    GetClientRect(chart, &got);
    MapWindowPoints(chart, nullptr, reinterpret_cast<POINT*>(&got), 2);
    if (got.left != client.left || got.top != client.top) {
        RECT now;
        GetWindowRect(chart, &now);
        SetWindowPos(chart, nullptr, now.left + client.left - got.left, now.top + client.top - got.top,
                     now.right - now.left + (client.right - client.left) - (got.right - got.left),
                     now.bottom - now.top + (client.bottom - client.top) - (got.bottom - got.top),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetForegroundWindow(chart);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
