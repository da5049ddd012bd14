#include "chart_window_windows.h"

#include <dwmapi.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "system_calls_windows.h"
#include "utf.h"
#include "win32_windows.h"

namespace {

std::string textOf(const wchar_t* s, std::size_t n) {
    return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::wstring wideOf(std::string_view s) {
    std::u16string u = utf16(s);
    return std::wstring(u.begin(), u.end());
}

// Geometry in physical pixels for the life of the object, whatever the thread's awareness.
class physicalPixels {
public:
    physicalPixels() {
        if (set_) previous_ = set_(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
    ~physicalPixels() {
        if (set_ && previous_) set_(previous_);
    }
    physicalPixels(const physicalPixels&) = delete;
    physicalPixels& operator=(const physicalPixels&) = delete;

private:
    using setContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static inline const setContext set_ = systemFunction<setContext>(L"user32.dll", "SetThreadDpiAwarenessContext");
    DPI_AWARENESS_CONTEXT previous_ = nullptr;
};

// The window's text as the window manager keeps it: no message reaches the window, so a
// hung program cannot hold the reader here.
std::string windowTitle(HWND window) {
    std::array<wchar_t, 512> buffer{};
    int n = InternalGetWindowText(window, buffer.data(), static_cast<int>(buffer.size()));
    return textOf(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string windowClass(HWND window) {
    std::array<wchar_t, 256> buffer{};
    int n = GetClassNameW(window, buffer.data(), static_cast<int>(buffer.size()));
    return textOf(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

DWORD processOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

ownedHandle openProcessForQuery(DWORD pid) {
    ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) process = ownedHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    return process;
}

std::uint64_t processStartTime(DWORD pid) {
    ownedHandle process = openProcessForQuery(pid);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
    return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The executable's file name ("ehr.exe"); empty when it cannot be told.
std::wstring programFileName(DWORD pid) {
    ownedHandle process = openProcessForQuery(pid);
    std::array<wchar_t, 1024> path{};
    DWORD n = static_cast<DWORD>(path.size());
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path.data(), &n)) return {};
    std::wstring_view p(path.data(), n);
    auto slash = p.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? p : p.substr(slash + 1));
}

bool sameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool isCloaked(HWND window) {
    DWORD cloaked = 0;
    return SUCCEEDED(desktopWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

bool isShellWindow(HWND window, const std::string& cls) {
    if (window == GetDesktopWindow() || window == GetShellWindow()) return true;
    for (std::string_view shell : {"Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "#32769"})
        if (cls == shell) return true;
    return false;
}

std::optional<Rect> clientOnScreen(HWND window) {
    RECT r{};
    if (!GetClientRect(window, &r)) return std::nullopt;
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    if (!ClientToScreen(window, &corners[0]) || !ClientToScreen(window, &corners[1])) return std::nullopt;
    return Rect{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

using ownedRegion = ownedBy<HRGN, DeleteObject>;

std::int64_t regionArea(HRGN region) {
    DWORD size = GetRegionData(region, 0, nullptr);
    if (!size) return 0;
    std::vector<std::byte> data(size);
    auto* rgn = reinterpret_cast<RGNDATA*>(data.data());
    if (!GetRegionData(region, size, rgn)) return 0;
    const auto* rects = reinterpret_cast<const RECT*>(rgn->Buffer);
    std::int64_t area = 0;
    for (DWORD i = 0; i < rgn->rdh.nCount; ++i)
        area += std::int64_t(rects[i].right - rects[i].left) * (rects[i].bottom - rects[i].top);
    return area;
}

// Whether visible windows of other programs above the chart hide at least the covered
// share of its client area. The host's windows (the card beside the chart) do not count.
bool coveredByOthers(HWND chart, DWORD chartPid, const Rect& client, const chartDiscoverySettings& settings) {
    if (client.empty()) return false;
    ownedRegion hidden(CreateRectRgn(0, 0, 0, 0));
    if (!hidden) return false;
    int seen = 0;
    for (HWND w = GetWindow(chart, GW_HWNDPREV); w && seen < 1024; w = GetWindow(w, GW_HWNDPREV), ++seen) {
        if (!IsWindowVisible(w) || IsIconic(w) || isCloaked(w)) continue;
        DWORD pid = processOf(w);
        if (pid == chartPid || pid == settings.hostProcessId || pid == settings.workerProcessId) continue;
        RECT r{};
        if (!GetWindowRect(w, &r) || IsRectEmpty(&r)) continue;
        ownedRegion part(CreateRectRgnIndirect(&r));
        if (part) CombineRgn(hidden.get(), hidden.get(), part.get(), RGN_OR);
    }
    ownedRegion area(CreateRectRgn(client.Left, client.Top, client.Right, client.Bottom));
    if (!area) return false;
    CombineRgn(hidden.get(), hidden.get(), area.get(), RGN_AND);
    return regionArea(hidden.get()) * chartCoveredDenominator >=
           client.width() * client.height() * chartCoveredNumerator;
}

bool narrowedOut(DWORD pid, const std::string& cls, const chartDiscoverySettings& settings) {
    if (!settings.windowClass.empty() && !sameNameIgnoringCase(wideOf(cls), wideOf(settings.windowClass))) return true;
    if (!settings.programName.empty() && !sameNameIgnoringCase(programFileName(pid), wideOf(settings.programName)))
        return true;
    return false;
}

}  // namespace

std::string chartWindowIdentityText(const chartWindowIdentity& identity) {
    char text[96];
    std::snprintf(text, sizeof text, "%llx-%lu-%llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(identity.window)),
                  static_cast<unsigned long>(identity.processId), static_cast<unsigned long long>(identity.processStart));
    return text;
}

// What stays true of a window while it exists: its class, whether it is the shell's, and
// its process's start time. Asked once per window, not at every look of the same one:
// each is a call to the window manager or the process table.
struct windowFacts {
    HWND window = nullptr;
    DWORD processId = 0;
    std::string className;
    bool shell = false;
    std::uint64_t processStart = 0;
};

const windowFacts& factsOf(HWND window, DWORD pid) {
    thread_local windowFacts last;
    // A start time that could not be read is asked again at the next look.
    if (last.window == window && last.processId == pid && pid != 0 && last.processStart != 0) return last;
    last = {window, pid, windowClass(window)};
    last.shell = isShellWindow(window, last.className);
    last.processStart = pid ? processStartTime(pid) : 0;
    return last;
}

foregroundChart describeForegroundWindow(HWND window, const chartDiscoverySettings& settings) {
    foregroundChart found;
    if (window) window = GetAncestor(window, GA_ROOT);
    if (!window || !IsWindow(window)) return found;
    DWORD pid = processOf(window);
    const windowFacts& facts = factsOf(window, pid);
    if (facts.shell || pid == 0) return found;
    if (pid == settings.hostProcessId || pid == settings.workerProcessId) {
        found.kind = foregroundKind::ownApp;
        return found;
    }
    if (!IsWindowVisible(window) || IsIconic(window) || isCloaked(window)) return found;
    if (narrowedOut(pid, facts.className, settings)) return found;

    physicalPixels physical;
    auto client = clientOnScreen(window);
    if (!client) return found;
    found.kind = foregroundKind::chart;
    found.chart.identity = {window, pid, facts.processStart};
    found.chart.title = windowTitle(window);
    found.chart.className = facts.className;
    found.chart.client = *client;
    found.chart.covered = coveredByOthers(window, pid, *client, settings);
    return found;
}

foregroundChart findForegroundChart(const chartDiscoverySettings& settings) {
    return describeForegroundWindow(GetForegroundWindow(), settings);
}

bool chartWindowCurrent(const chartWindowIdentity& identity) {
    return identity.window && IsWindow(identity.window) && processOf(identity.window) == identity.processId &&
           processStartTime(identity.processId) == identity.processStart;
}
