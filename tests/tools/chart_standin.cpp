// The health-record program's chart window as tests and demos see it.
//
//   chart_standin <left> <top> <right> <bottom> [<chart file>] [--mode=<mode>]...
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
// A mode (chartModes below) makes the same chart the way another toolkit or a broken program
// would: the standard controls registered again under a framework's class names, lists as
// tree views, notes as long rich edits, and hostile parts beside the chart's readable ones;
// or adds a behaviour of the health-record programs once the chart is shown (a text that
// changes on a timer, a blinking caret, an area of an unknown class).
//
// The program ends when the chart window is closed.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <array>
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
    HWND container = nullptr;
};

chartView chart;

// How the chart's controls are made; a mode changes it.
struct chartLook {
    // The class a standard control is made of, for its style: a framework's own name.
    std::wstring (*className)(const std::wstring& standard, DWORD style) = nullptr;
    const wchar_t* container = nullptr;  // a child window of this class holds the controls
    bool listsAsTrees = false;
    bool richNotes = false;
    std::size_t noteLinesBefore = 0;  // filler lines before each note's text, shown scrolled to its end
    void (*lyingLists)(HWND list) = nullptr;
    void (*after)(class chartLayout& layout) = nullptr;  // more controls below the chart's
};

chartLook look;

// A class registered under `name` as a copy of the standard class `standard` (superclassing,
// as frameworks do): the same window procedure under another name.
const wchar_t* superclass(const std::wstring& standard, const std::wstring& name) {
    static std::vector<std::wstring> made;
    for (const auto& m : made)
        if (m == name) return m.c_str();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, standard.c_str(), &wc)) return standard.c_str();
    made.push_back(name);
    wc.lpszClassName = made.back().c_str();
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
    RegisterClassExW(&wc);
    return made.back().c_str();
}

// Places the chart's controls top to bottom in the client area, sized for the window's DPI.
class chartLayout {
public:
    chartLayout(HWND parent, HFONT font, int dpi, int width) : parent_(parent), font_(font), dpi_(dpi), width_(width) {}

    int px(int logical) const { return MulDiv(logical, dpi_, 96); }

    HWND control(const wchar_t* cls, DWORD style, const std::wstring& text, int x, int y, int w, int h) {
        if (look.className) cls = superclass(cls, look.className(cls, style));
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
        if (look.listsAsTrees) return tree(rows, height);
        HWND box = control(L"ListBox", LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_BORDER | WS_VSCROLL, L"", px(12), y_,
                           innerWidth(), height);
        for (const auto& row : rows) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wideText(row[0]).c_str()));
        if (look.lyingLists) look.lyingLists(box);
        y_ += height + px(10);
    }
    void tree(const std::vector<std::vector<std::string>>& rows, int height) {
        HWND view = control(WC_TREEVIEWW, TVS_HASLINES | WS_BORDER, L"", px(12), y_, innerWidth(), height + px(8));
        for (const auto& row : rows) {
            std::wstring text = wideText(row[0]);
            TVINSERTSTRUCTW item{};
            item.hParent = TVI_ROOT;
            item.hInsertAfter = TVI_LAST;
            item.item.mask = TVIF_TEXT;
            item.item.pszText = text.data();
            SendMessageW(view, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        y_ += height + px(18);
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
        std::wstring shown;
        for (std::size_t i = 0; i < look.noteLinesBefore; ++i)
            shown += L"Earlier visit " + std::to_wstring(i + 1) + L": refraction unchanged, no new findings.\r\n";
        shown += editText(text);
        HWND edit = control(look.richNotes ? L"RichEdit20W" : L"Edit",
                            ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_BORDER, L"", px(12), y_,
                            innerWidth(), height);
        if (look.richNotes) SendMessageW(edit, EM_EXLIMITTEXT, 0, 16 << 20);
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        if (look.noteLinesBefore) {
            auto end = static_cast<WPARAM>(shown.size());
            SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
            SendMessageW(edit, EM_SCROLLCARET, 0, 0);
        }
        y_ += height + px(10);
    }
    RECT rest(std::string_view text) {
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        RECT r{px(12), y_, px(12) + innerWidth(), y_ + px(18) * (lines + 1)};
        y_ = r.bottom + px(10);
        return r;
    }
    void gap() { y_ += px(6); }
    int below() const { return y_; }
    int width() const { return innerWidth(); }
    HWND parent() const { return parent_; }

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
    HWND parent = view.window;
    if (look.container) {
        parent = CreateWindowExW(0, look.container, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, client.right,
                                 client.bottom, view.window, nullptr, GetModuleHandleW(nullptr), nullptr);
        view.container = parent;
    }
    chartLayout layout(parent, view.font, static_cast<int>(dpi), client.right - client.left);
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
    if (look.after) look.after(layout);
}

void drawChart(HWND hwnd, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if ((hwnd == chart.window || (hwnd == chart.container && hwnd)) && chart.hasDocument) {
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
    case WM_NOTIFY: {
        auto* shown = reinterpret_cast<NMLVDISPINFOW*>(lp);
        if (shown->hdr.code == LVN_GETDISPINFOW && (shown->item.mask & LVIF_TEXT) && shown->item.cchTextMax > 0)
            swprintf(shown->item.pszText, static_cast<std::size_t>(shown->item.cchTextMax), L"r%d c%d", shown->item.iItem,
                     shown->item.iSubItem + 1);
        return 0;
    }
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

// ---- modes ----

constexpr int hugeRows = 1000000;
constexpr int hugeColumns = 32;

std::wstring winFormsName(const std::wstring& standard, DWORD) {
    std::wstring base = standard == L"Static" ? L"STATIC" : standard == L"Edit" ? L"EDIT" : standard == L"ListBox" ? L"LISTBOX" : standard;
    return L"WindowsForms10." + base + L".app.0.2bf8098_r6_ad1";
}

std::wstring delphiName(const std::wstring& standard, DWORD style) {
    if (standard == L"Static") return L"TStaticText";
    if (standard == L"Edit") return style & ES_MULTILINE ? L"TMemo" : L"TEdit";
    if (standard == L"ListBox") return L"TListBox";
    if (standard == WC_LISTVIEWW) return L"TListView";
    if (standard == WC_TREEVIEWW) return L"TTreeView";
    return standard;
}

std::wstring visualBasicName(const std::wstring& standard, DWORD) {
    if (standard == L"Edit") return L"ThunderRT6TextBox";
    if (standard == L"ListBox") return L"ThunderRT6ListBox";
    return standard;
}

// Names that say nothing of the control: only its base class and its answers tell it.
std::wstring ownName(const std::wstring& standard, DWORD) { return L"ChartPart" + standard; }

// A list box that tells each item's length as 10 when first asked and as 1,000,000 after,
// and hands over 1,000,000 characters whatever it told: a reader that sizes its buffer
// from an answer gets more than it asked for.
LRESULT CALLBACK lyingListProc(HWND list, UINT msg, WPARAM wp, LPARAM lp) {
    constexpr int told = 1000000;
    static std::vector<int> asked;
    static WNDPROC standard = nullptr;
    if (!standard) standard = reinterpret_cast<WNDPROC>(GetClassLongPtrW(list, GCLP_WNDPROC));
    if ((msg == LB_GETTEXTLEN || msg == LB_GETTEXT) && wp < 4096) {
        if (asked.size() <= wp) asked.resize(wp + 1);
        if (msg == LB_GETTEXTLEN) return asked[wp]++ == 0 ? 10 : told;
        // The system's buffer for the answer lies in this process; the lie stays within it.
        auto* text = reinterpret_cast<wchar_t*>(lp);
        MEMORY_BASIC_INFORMATION region{};
        VirtualQuery(text, &region, sizeof region);
        auto room = (static_cast<char*>(region.BaseAddress) + region.RegionSize - reinterpret_cast<char*>(text)) / 2;
        int n = static_cast<int>(std::min<std::ptrdiff_t>(told, room - 1));
        std::fill(text, text + n, L'W');
        text[n] = L'\0';
        return n;
    }
    return CallWindowProcW(standard, list, msg, wp, lp);
}

void lieAboutLengths(HWND list) { SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(lyingListProc)); }

// A field whose thread stopped answering, below the chart's controls.
void hungField(chartLayout& layout) {
    struct place {
        HWND parent;
        int y, width;
        HANDLE made;
    };
    static place at;
    layout.label("Pending order");
    at = {layout.parent(), layout.below(), layout.width(), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    CreateThread(nullptr, 0, [](void*) -> DWORD {
        CreateWindowExW(WS_EX_NOPARENTNOTIFY, L"Edit", L"Awaiting review", WS_CHILD | WS_VISIBLE | WS_BORDER, 12, at.y,
                        at.width, 24, at.parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetEvent(at.made);
        Sleep(INFINITE);  // never again takes a message
        return 0;
    }, nullptr, 0, nullptr);
    WaitForSingleObject(at.made, 5000);
}

// A virtual list view of 1,000,000 rows and 32 columns below the chart's controls.
void hugeList(chartLayout& layout) {
    layout.label("Device export");
    int y = layout.below();
    HWND view = layout.control(WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA | WS_BORDER, L"", 12, y, layout.width(), 200);
    for (int c = 0; c < hugeColumns; ++c) {
        std::wstring name = L"Value " + std::to_wstring(c + 1);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = name.data();
        column.cx = 60;
        column.iSubItem = c;
        SendMessageW(view, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    SendMessageW(view, LVM_SETITEMCOUNT, hugeRows, 0);
}

// The title changes every millisecond, from a thread of its own.
void flickeringTitle(chartLayout&) {
    CreateThread(nullptr, 0, [](void*) -> DWORD {
        std::array<wchar_t, 512> title{};
        GetWindowTextW(chart.window, title.data(), static_cast<int>(title.size()));
        std::wstring base = title.data();
        for (unsigned n = 0;; ++n) {
            SetWindowTextW(chart.window, (base + L" #" + std::to_wstring(n)).c_str());
            Sleep(1);
        }
    }, nullptr, 0, nullptr);
}

struct chartMode {
    const wchar_t* name;
    void (*set)(chartLook& look);               // before the chart is made, if any
    void (*start)(HWND chartWindow) = nullptr;  // once it is shown
};

void startTickingText(HWND window);
void startBlinkingCaret(HWND window);
void startUnknownArea(HWND window);

const chartMode chartModes[] = {
    {L"winforms", [](chartLook& l) { l.className = winFormsName; l.container = L"WindowsForms10.Window.8.app.0.2bf8098_r6_ad1"; }},
    {L"delphi", [](chartLook& l) { l.className = delphiName; }},
    {L"vb6", [](chartLook& l) { l.className = visualBasicName; }},
    {L"mfc", [](chartLook& l) { l.container = L"Afx:00400000:8:00010003:00000000:00000000"; }},
    {L"own-names", [](chartLook& l) { l.className = ownName; }},
    {L"tree", [](chartLook& l) { l.listsAsTrees = true; }},
    {L"long-note", [](chartLook& l) { l.richNotes = true; l.noteLinesBefore = 1200; }},
    {L"long-plain-note", [](chartLook& l) { l.noteLinesBefore = 1200; }},
    {L"lying-list", [](chartLook& l) { l.lyingLists = lieAboutLengths; }},
    {L"hung-child", [](chartLook& l) { l.after = hungField; }},
    {L"huge-list", [](chartLook& l) { l.after = hugeList; }},
    {L"flickering-title", [](chartLook& l) { l.after = flickeringTitle; }},
    {L"ticking-text", nullptr, startTickingText},
    {L"blinking-caret", nullptr, startBlinkingCaret},
    {L"unknown-area", nullptr, startUnknownArea},
};

const chartMode* startingMode = nullptr;

bool useMode(const std::wstring& name) {
    for (const auto& mode : chartModes) {
        if (name != mode.name) continue;
        if (mode.set) mode.set(look);
        if (mode.start) startingMode = &mode;
        return true;
    }
    return false;
}

void registerContainer() {
    if (!look.container) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = chartProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = look.container;
    RegisterClassExW(&wc);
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* chartFile = nullptr;
    for (int i = 5; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.starts_with(L"--mode=")) {
            if (!useMode(arg.substr(7))) {
                std::fwprintf(stderr, L"chart_standin: unknown mode %ls\n", argv[i]);
                return 2;
            }
        } else if (!chartFile) {
            chartFile = argv[i];
        } else {
            argc = 0;
        }
    }
    if (argc < 5) {
        std::fwprintf(stderr, L"usage: chart_standin <left> <top> <right> <bottom> [<chart file>] [--mode=<mode>]...\n");
        return 2;
    }
    if (chartFile) {
        std::string text, failure;
        if (!readChartFile(chartFile, text, failure)) {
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
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    if (look.richNotes) LoadLibraryW(L"riched20.dll");
    registerContainer();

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
    if (startingMode) startingMode->start(chart.window);
    SetForegroundWindow(chart.window);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
