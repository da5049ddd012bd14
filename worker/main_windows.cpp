// Pellora.Reader.exe: reads the chart in front and reports cues to its host over the line
// protocol. Started by Pellora.exe with its standard streams as pipes; ends when its
// standard input closes or the host process ends.
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <vector>

#include "arguments.h"
#include "front_windows.h"
#include "protocol.h"
#include "session.h"
#include "sha256.h"
#include "utf.h"
#include "worker_io_windows.h"

namespace {

constexpr DWORD tickMs = 100;
constexpr std::int64_t rereadMs = 3000;  // an unchanged chart is read again this often

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string randomSalt() {
    std::uint8_t bytes[32]{};
    BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return hexLower(bytes);
}

// Positions are physical pixels, as the host measures the chart's client area.
void becomeDpiAware() {
    using setContext = BOOL(WINAPI*)(HANDLE);
    auto set = reinterpret_cast<setContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (!set || !set(reinterpret_cast<HANDLE>(-4) /* per-monitor v2 */)) SetProcessDPIAware();
}

bool send(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (!writeEventLine(line)) return false;
    return true;
}

void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int run(const workerArguments& args) {
    HANDLE host = nullptr;
    if (args.parentPid) {
        auto opened = openHostProcess(*args.parentPid, *args.parentStart);
        if (!opened) return 0;  // the host is gone already
        host = *opened;
    }
    if (!writeEventLine(engineEvent("warming"))) return 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    frontReader front(GetCurrentProcessId(), args.parentPid.value_or(0));
    commandInput input;
    workerSession session({args.environment, randomSalt(), nowMs()});
    if (!writeEventLine(readyEvent()) || !writeEventLine(engineEvent("ready"))) return 0;

    HANDLE waits[2] = {input.signal(), host};
    DWORD count = host ? 2 : 1;
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, tickMs, QS_ALLINPUT);
        if (host && woke == WAIT_OBJECT_0 + 1) return 0;
        pumpMessages();
        while (auto line = input.next()) {
            if (auto command = parseWorkerCommand(*line))
                if (!send(session.handle(*command, nowMs()))) return 0;
        }
        if (input.ended()) return 0;
        if (session.wantsChart()) {
            chartView view = front.look();
            if (session.needsReading(view, nowMs(), rereadMs)) {
                chartReadResult reading = front.read(view);
                if (!send(session.observe(view, &reading, nowMs()))) return 0;
            } else if (!send(session.observe(view, nullptr, nowMs()))) {
                return 0;
            }
        }
        if (!send(session.tick(nowMs()))) return 0;
        for (const auto& line : session.traceLines(nowMs(), false)) writeTraceLine(line);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(reinterpret_cast<const char16_t*>(argv[i])));
    auto parsed = parseWorkerArguments(args);
    if (!parsed) return 2;
    becomeDpiAware();
    return run(*parsed);
}
