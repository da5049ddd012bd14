// The health-record program's chart window as tests and demos see it.
//
//   chart_standin <left> <top> <right> <bottom> [--mode=<name>] [<chart file>]
//
// Opens a framed window of the class "PelloraChartStandIn" whose client area lies exactly
// at the given screen rectangle (physical pixels: the program is per-monitor DPI aware),
// and a hidden borderless window of the class "PelloraChartCover" that tests place over
// other windows. Both take the foreground when sent chartTakeForeground (WM_APP+1); tests
// move, show, hide and minimise them directly. chartHang (WM_APP+2) makes the program stop
// answering for wParam milliseconds (at most a minute), as a hung program does.
//
// With a chart file (worker/chart_file.h) the chart window shows that chart as real
// controls: the patient header as static text, the problem list and each table as a label
// and a list view, each list as a label and a list box, each labelled field as a label and
// a single-line edit, each note as a label and a multi-line edit; the painted section is
// drawn on the window and shown to no other program (it paints for PrintWindow too, as a
// well-behaved program answers WM_PRINTCLIENT). The window's title is the chart's. Without
// one it shows a single painted line.
//
// A mode adds a behaviour of the health-record programs to the chart (the table `modes`).
//
// The program ends when the chart window is closed.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "chart_file.h"
#include "utf.h"

namespace {

constexpr UINT chartTakeForeground = WM_APP + 1;
constexpr UINT chartHang = WM_APP + 2;
constexpr DWORD chartStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD longestHang = 60000;

std::wstring wideText(std::string_view s) {
    std::u16string u = utf16(s);
    return std::wstring(u.begin(), u.end());
}

// An edit control breaks lines at CR LF.
std::wstring editText(std::string_view s) {
    std::wstring text;
    for (wchar_t c : wideText(s)) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    return text;
}

struct paintedText {
    std::wstring text;
    RECT place{};
};

struct chartView {
    HWND window = nullptr;
    bool hasDocument = false;
    chartDocument document;
    std::vector<paintedText> painted;  // each painted section where the layout put it
    HFONT font = nullptr;
};

chartView chart;

// Places the chart's controls top to bottom in the client area, sized for the window's DPI.
class chartLayout {
public:
    chartLayout(HWND parent, HFONT font, int dpi, int width) : parent_(parent), font_(font), dpi_(dpi), width_(width) {}

    int px(int logical) const { return MulDiv(logical, dpi_, 96); }

    HWND control(const wchar_t* cls, DWORD style, const std::wstring& text, int x, int y, int w, int h) {
        HWND c = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return c;
    }
    void label(std::string_view text, int height = 18) {
        if (text.empty()) return;
        control(L"Static", SS_NOPREFIX, wideText(text), px(12), y_, innerWidth(), px(height));
        y_ += px(height) + px(2);
    }
    void header(std::string_view text) {
        if (text.empty()) return;
        control(L"Static", SS_NOPREFIX, wideText(text), px(12), y_, innerWidth(), px(20));
        y_ += px(20) + px(10);
    }
    void table(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows) {
        int height = px(26) + px(18) * static_cast<int>(std::min<std::size_t>(rows.size(), 8));
        HWND view = control(WC_LISTVIEWW, LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL | WS_BORDER, L"", px(12), y_,
                            innerWidth(), height);
        SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        int columnWidth = columns.empty() ? innerWidth() : (innerWidth() - px(4)) / static_cast<int>(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::wstring name = wideText(columns[c]);
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = name.data();
            column.cx = columnWidth;
            column.iSubItem = static_cast<int>(c);
            SendMessageW(view, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                std::wstring text = wideText(rows[r][c]);
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = static_cast<int>(r);
                item.iSubItem = static_cast<int>(c);
                item.pszText = text.data();
                SendMessageW(view, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
            }
        }
        y_ += height + px(10);
    }
    void list(const std::vector<std::vector<std::string>>& rows) {
        int height = px(8) + px(16) * static_cast<int>(std::clamp<std::size_t>(rows.size(), 1, 6));
        HWND box = control(L"ListBox", LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_BORDER | WS_VSCROLL, L"", px(12), y_,
                           innerWidth(), height);
        for (const auto& row : rows) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wideText(row[0]).c_str()));
        y_ += height + px(10);
    }
    void field(std::string_view name, std::string_view value) {
        int labelWidth = px(160);
        control(L"Static", SS_NOPREFIX | SS_CENTERIMAGE, wideText(name), px(12), y_, labelWidth - px(8), px(22));
        control(L"Edit", ES_AUTOHSCROLL | WS_BORDER, wideText(value), px(12) + labelWidth, y_, innerWidth() - labelWidth,
                px(22));
        y_ += px(22) + px(4);
    }
    void note(std::string_view text) {
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        int height = px(8) + px(16) * std::clamp(lines, 2, 8);
        control(L"Edit", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_BORDER, editText(text), px(12),
                y_, innerWidth(), height);
        y_ += height + px(10);
    }
    RECT rest(std::string_view text) {
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        RECT r{px(12), y_, px(12) + innerWidth(), y_ + px(18) * (lines + 1)};
        y_ = r.bottom + px(10);
        return r;
    }
    void gap() { y_ += px(6); }

private:
    int innerWidth() const { return std::max(width_ - px(24), px(40)); }

    HWND parent_;
    HFONT font_;
    int dpi_;
    int width_;
    int y_ = MulDiv(12, dpi_, 96);
};

void showChart(chartView& view) {
    using kind = chartSection::kind;
    UINT dpi = GetDpiForWindow(view.window);
    RECT client{};
    GetClientRect(view.window, &client);
    view.font = CreateFontW(-MulDiv(9, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                            L"Segoe UI");
    chartLayout layout(view.window, view.font, static_cast<int>(dpi), client.right - client.left);
    layout.header(view.document.header);
    for (const auto& section : view.document.sections) {
        switch (section.type) {
        case kind::problems:
            layout.label("Problem list");
            layout.table(section.columns, section.rows);
            break;
        case kind::table:
            layout.label(section.caption);
            layout.table(section.columns, section.rows);
            break;
        case kind::list:
            layout.label(section.caption);
            layout.list(section.rows);
            break;
        case kind::fields:
            for (const auto& row : section.rows) layout.field(row[0], row[1]);
            layout.gap();
            break;
        case kind::note:
            layout.label(section.caption);
            layout.note(section.text);
            break;
        case kind::painted:
            view.painted.push_back({editText(section.text), layout.rest(section.text)});
            break;
        }
    }
}

void drawChart(HWND hwnd, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (hwnd == chart.window && chart.hasDocument) {
        HGDIOBJ old = SelectObject(dc, chart.font);
        SetBkMode(dc, TRANSPARENT);
        for (const paintedText& painted : chart.painted) {
            RECT place = painted.place;
            DrawTextW(dc, painted.text.c_str(), static_cast<int>(painted.text.size()), &place,
                      DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        }
        SelectObject(dc, old);
    } else {
        const wchar_t* text = L"Chart: H04.12 Dry eye syndrome";
        TextOutW(dc, 16, 16, text, static_cast<int>(wcslen(text)));
    }
}

void paintChart(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    drawChart(hwnd, dc);
    EndPaint(hwnd, &ps);
}

// A window may be as large as the rectangle asked for, beyond the screen too (a huge
// window of up to 8192 x 8192 client pixels, as some programs make).
void allowAnySize(MINMAXINFO* limits) {
    limits->ptMaxTrackSize = {16384, 16384};
    limits->ptMaxSize = {16384, 16384};
}

LRESULT CALLBACK chartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_GETMINMAXINFO: allowAnySize(reinterpret_cast<MINMAXINFO*>(lp)); return 0;
    case chartTakeForeground:
        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        // Windows raises the window it activates; Wine without a window manager does not.
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(hwnd);
        return 0;
    case chartHang:
        Sleep(std::min<DWORD>(static_cast<DWORD>(wp), longestHang));
        return 0;
    case WM_PAINT:
        paintChart(hwnd);
        return 0;
    case WM_PRINTCLIENT:
        drawChart(hwnd, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_DESTROY:
        if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

HWND createWindow(const wchar_t* cls, const wchar_t* title, DWORD style, const RECT& r) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = chartProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, cls, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// The chart file's text; an error message when it cannot be read.
bool readChartFile(const wchar_t* path, std::string& text, std::string& failure) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = "cannot open the chart file";
        return false;
    }
    constexpr DWORD largest = 4 << 20;
    std::vector<char> data(largest + 1);
    DWORD got = 0, total = 0;
    while (total < data.size() && ReadFile(file, data.data() + total, static_cast<DWORD>(data.size() - total), &got, nullptr) &&
           got > 0)
        total += got;
    CloseHandle(file);
    if (total > largest) {
        failure = "the chart file is larger than 4 MB";
        return false;
    }
    text.assign(data.data(), total);
    return true;
}

void useDpiOfEachMonitor() {
    using setContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    auto set = user ? reinterpret_cast<setContext>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                    : nullptr;
    if (set) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// ---- modes ----

// A control at the foot of the client area, in the chart's font.
HWND footControl(HWND window, const wchar_t* cls, DWORD style, const wchar_t* text, int id, int fromBottom) {
    RECT client{};
    GetClientRect(window, &client);
    int dpi = static_cast<int>(GetDpiForWindow(window));
    int height = MulDiv(22, dpi, 96), margin = MulDiv(12, dpi, 96);
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, margin,
                             client.bottom - MulDiv(fromBottom, dpi, 96), client.right - 2 * margin, height, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (chart.font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(chart.font), FALSE);
    return c;
}

// "ticking-text": a text that names dry eye disease and one that does not, in turn every
// 4 s (control id 901).
constexpr int tickingTextId = 901;
constexpr const wchar_t* tickingTexts[] = {L"Dry eye disease OU with inferior punctate staining.",
                                           L"Quiet eyes OU, no staining."};

void CALLBACK tickText(HWND window, UINT, UINT_PTR, DWORD) {
    static int shown = 0;
    shown = 1 - shown;
    SetWindowTextW(GetDlgItem(window, tickingTextId), tickingTexts[shown]);
}

void startTickingText(HWND window) {
    footControl(window, L"Static", SS_NOPREFIX, tickingTexts[0], tickingTextId, 40);
    SetTimer(window, 1, 4000, tickText);
}

// "blinking-caret": an edit with a text that holds the focus while the chart is in front,
// its caret blinking (control id 902).
constexpr int caretEditId = 902;

void CALLBACK keepCaretFocus(HWND window, UINT, UINT_PTR, DWORD) {
    HWND edit = GetDlgItem(window, caretEditId);
    if (GetForegroundWindow() == window && GetFocus() != edit) SetFocus(edit);
}

void startBlinkingCaret(HWND window) {
    footControl(window, L"Edit", ES_AUTOHSCROLL | WS_BORDER, L"Plan: follow up in 3 months", caretEditId, 70);
    SetTimer(window, 2, 100, keepCaretFocus);
}

// "unknown-area": beside the chart's controls, a window of a class no toolkit shares
// (control id 903), with no child windows, that paints a line of its own, as a browser or
// framework area does.
constexpr int unknownAreaId = 903;

LRESULT CALLBACK unknownAreaProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (chart.font) SelectObject(dc, chart.font);
    DrawTextW(dc, L"Intraocular pressure 18 mmHg OU", -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    EndPaint(hwnd, &ps);
    return 0;
}

void startUnknownArea(HWND window) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = unknownAreaProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PelloraUnknownArea";
    RegisterClassExW(&wc);
    footControl(window, L"PelloraUnknownArea", 0, L"", unknownAreaId, 100);
}

struct chartMode {
    const wchar_t* name;
    void (*start)(HWND chartWindow);
};

const chartMode modes[] = {
    {L"ticking-text", startTickingText},
    {L"blinking-caret", startBlinkingCaret},
    {L"unknown-area", startUnknownArea},
};

const chartMode* modeNamed(std::wstring_view name) {
    for (const chartMode& m : modes)
        if (name == m.name) return &m;
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The mode, wherever it is given after the rectangle.
    const chartMode* mode = nullptr;
    for (int i = 5; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        if (!arg.starts_with(L"--mode=")) continue;
        mode = modeNamed(arg.substr(7));
        if (!mode) {
            std::fwprintf(stderr, L"chart_standin: unknown mode %ls\n", argv[i]);
            return 2;
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    if (argc != 5 && argc != 6) {
        std::fwprintf(stderr, L"usage: chart_standin <left> <top> <right> <bottom> [--mode=<name>] [<chart file>]\n");
        return 2;
    }
    if (argc == 6) {
        std::string text, failure;
        if (!readChartFile(argv[5], text, failure)) {
            std::fprintf(stderr, "chart_standin: %s\n", failure.c_str());
            return 2;
        }
        auto document = parseChartFile(text);
        if (!document) {
            std::fprintf(stderr, "chart_standin: %s\n", document.error().c_str());
            return 2;
        }
        chart.document = std::move(*document);
        chart.hasDocument = true;
    }
    useDpiOfEachMonitor();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    RECT client{_wtoi(argv[1]), _wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4])};
    RECT frame = client;
    AdjustWindowRectEx(&frame, chartStyle, FALSE, 0);
    std::wstring title = chart.hasDocument && !chart.document.title.empty() ? wideText(chart.document.title)
                                                                             : L"PelloraChartStandIn";
    chart.window = createWindow(L"PelloraChartStandIn", title.c_str(), chartStyle, frame);
    HWND cover = createWindow(L"PelloraChartCover", L"PelloraChartCover", WS_POPUP, client);
    if (!chart.window || !cover) return 1;
    ShowWindow(chart.window, SW_SHOW);
    // The frame the system drew may differ from the one asked for: the client area is what counts.
    RECT got;
    GetClientRect(chart.window, &got);
    MapWindowPoints(chart.window, nullptr, reinterpret_cast<POINT*>(&got), 2);
    if (got.left != client.left || got.top != client.top || got.right != client.right || got.bottom != client.bottom) {
        RECT now;
        GetWindowRect(chart.window, &now);
        SetWindowPos(chart.window, nullptr, now.left + client.left - got.left, now.top + client.top - got.top,
                     now.right - now.left + (client.right - client.left) - (got.right - got.left),
                     now.bottom - now.top + (client.bottom - client.top) - (got.bottom - got.top),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (chart.hasDocument) showChart(chart);
    if (mode) mode->start(chart.window);
    SetForegroundWindow(chart.window);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
