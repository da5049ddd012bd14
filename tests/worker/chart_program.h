#pragma once
// The chart program of tests/tools/chart_standin.cpp in a process of its own, for the
// tests and benchmarks that need a health-record program's chart on the screen: a chart
// window at a given place, showing a chart file when given one, and a cover window.
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "rect.h"
#include "reader_standin_control.h"
#include "win32_windows.h"

// What the chart program answers to besides the usual messages.
inline constexpr UINT chartTakeForeground = WM_APP + 1;  // the window that gets it comes to the front
inline constexpr UINT chartHang = WM_APP + 2;            // the program stops answering for wParam ms

// Whether the window's program answers a message within `limit` milliseconds.
inline bool chartAnswers(HWND window, UINT limit = 200) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, limit, &ignored) != 0;
}

// Asks `done` every 10 ms until it holds, at most `limit`; its last answer.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = GetTickCount64() + static_cast<ULONGLONG>(limit.count()); GetTickCount64() < until; Sleep(10))
        if (done()) return true;
    return done();
}

class chartProgram {
public:
    // Starts the program with its chart's client area at `client` (screen pixels), in one of
    // its modes when named, and waits until its message loop answers, after it made its controls.
    explicit chartProgram(const Rect& client, const std::string& chartFile = {}, const std::string& mode = {}) {
        std::wstring command = L"\"" + wide(testExeFolder() + "\\chart_standin.exe") + L"\" " +
                               std::to_wstring(client.Left) + L" " + std::to_wstring(client.Top) + L" " +
                               std::to_wstring(client.Right) + L" " + std::to_wstring(client.Bottom);
        if (!chartFile.empty()) command += L" \"" + wide(chartFile) + L"\"";
        if (!mode.empty()) command += L" --mode=" + wide(mode);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
        process_ = ownedHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        pid = pi.dwProcessId;
        waitFor(
            [&] {
                chart = windowOfClass(L"PelloraChartStandIn");
                cover = windowOfClass(L"PelloraChartCover");
                return (chart && cover && chartAnswers(chart)) || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
            },
            std::chrono::seconds(15));
    }
    ~chartProgram() { end(); }
    chartProgram(const chartProgram&) = delete;
    chartProgram& operator=(const chartProgram&) = delete;

    void end() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }

    // Asks one of its windows (the chart unless named) to take the foreground and waits
    // until it has, running `pump` meanwhile for a caller whose own windows must answer.
    bool takeForeground(HWND window = nullptr, const std::function<void()>& pump = {}) {
        if (!window) window = chart;
        PostMessageW(window, chartTakeForeground, 0, 0);
        return waitFor(
            [&] {
                if (pump) pump();
                return GetForegroundWindow() == window;
            },
            std::chrono::seconds(5));
    }

    // The exit code once the program ended by itself within the limit.
    std::optional<DWORD> exitCode(DWORD limit) const {
        DWORD code = 0;
        if (WaitForSingleObject(process_.get(), limit) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_.get(), &code))
            return std::nullopt;
        return code;
    }

    HANDLE process() const { return process_.get(); }

    HWND chart = nullptr;
    HWND cover = nullptr;
    DWORD pid = 0;

private:
    HWND windowOfClass(const wchar_t* cls) const {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w; w = FindWindowExW(nullptr, w, cls, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) return w;
        }
        return nullptr;
    }

    ownedHandle process_;
};
