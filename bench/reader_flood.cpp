// Reader flood: the stand-in worker writes event lines to standard output and trace lines
// to standard error at the same time, as fast as it is let.
//   host   the reader host reads them: each event goes through the main-thread queue to
//          the host's event handler (a "state" event under a ready configuration), each
//          trace line to the trace recorder.
//   plain  a plain reader starts the same stand-in with inherited pipes and discards the
//          lines it counts.
// Prints: <events> <seconds until the last event> <events per second> <stderr bytes>
//         <seconds until the last trace line> <peak working set bytes>
//   reader_flood_bench host|plain [events, default 1000000] [stderr MB, default 200]
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "files.h"
#include "reader_scan.h"
#include "reader_standin_control.h"
#include "reader_windows.h"
#include "test_folder.h"
#include "ui_queue.h"

namespace {

using clockType = std::chrono::steady_clock;

const std::string eventLine = R"({"schemaVersion":1,"type":"state","epoch":5,"status":"watching","reason":"none"})";

// A trace batch of 200 records, the most a batch may hold.
std::string traceLine() {
    std::string records;
    for (int i = 0; i < 200; ++i) records += std::string(i ? "," : "") + R"({"k":"ev","t":1,"r":"NONE"})";
    return R"({"schemaVersion":1,"type":"trace","epoch":5,"seq":1,"records":[)" + records + "]}";
}

std::size_t peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

// Starts both floods: trace lines on a thread of the stand-in's own, events on its control thread.
bool flood(standinControl& control, long long events, long long traceLines) {
    return control.tell("bg flood-err " + std::to_string(traceLines) + " " + hexBytes(traceLine() + "\n")) &&
           control.tell("flood " + std::to_string(events) + " " + hexBytes(eventLine + "\n"));
}

// Seconds since start at which the events and the trace lines were all through.
struct floodTimes {
    clockType::time_point start = clockType::now();
    std::optional<double> events, traces;
    bool note(bool eventsDone, bool tracesDone) {
        auto now = std::chrono::duration<double>(clockType::now() - start).count();
        if (eventsDone && !events) events = now;
        if (tracesDone && !traces) traces = now;
        return events && traces;
    }
};

void report(long long events, const floodTimes& times, long long traceLines) {
    std::printf("%lld %.3f %.0f %lld %.3f %zu\n", events, *times.events, events / *times.events,
                traceLines * static_cast<long long>(traceLine().size() + 1), *times.traces, peakWorkingSet());
}

int runHost(long long events, long long traceLines) {
    testFolder folder;
    std::string bundle = folder.file("reader");
    copyTestBundle(bundle);
    ownedHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    auto queue = std::make_shared<uiQueue>([w = wake.get()] { SetEvent(w); });
    readerWallTime wall{std::chrono::seconds(1901268060)};
    std::atomic<long long> states{0};

    readerHostSettings s = testReaderHostSettings(bundle);
    s.steadyNow = [] { return clockType::now(); };
    s.wallNow = [wall] { return wall; };
    s.post = [queue](std::function<void()> fn) { queue->onUI(std::move(fn)); };
    s.publish = [&](std::string_view type, const nlohmann::json&) {
        if (type == "reader:state") ++states;
    };
    auto host = std::make_shared<readerHost>(std::move(s));
    std::string config =
        R"({"schemaVersion":1,"ruleVersion":"extension-available-0.9.4","status":"ready","practiceId":77,"epoch":5,)"
        R"("fetchedAt":"2030-04-01T10:00:00.000Z","effectiveRules":[{"id":"blepharitis","eligibleProductIds":[11,12]}]})";
    auto adopted = validateReaderConfig(config, 0, wall);
    if (!adopted.error.empty()) return std::fprintf(stderr, "configuration refused: %s\n", adopted.error.c_str()), 1;
    host->config = adopted.config;
    host->raw = config;
    host->epoch = 5;

    auto runMain = [&](const std::function<bool()>& done, int seconds) {
        auto until = clockType::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (clockType::now() > until) return false;
            WaitForSingleObject(wake.get(), 100);
            queue->drain();
        }
        return true;
    };

    standinControl control;
    host->start();
    if (!runMain([&] { return host->process != nullptr; }, 30) || !control.hello() || !control.tell("behave") ||
        !runMain([&] { return host->status == "watching"; }, 30)) {
        return std::fprintf(stderr, "the worker did not start\n"), 1;
    }
    long long before = states;
    floodTimes times;
    if (!flood(control, events, traceLines)) return std::fprintf(stderr, "the stand-in took no orders\n"), 1;
    // The first batch is kept, every later one repeats its seq and is refused.
    bool finished = runMain(
        [&] { return times.note(states - before >= events, host->trace->counts().invalid >= traceLines - 1); }, 3600);
    if (!finished || !host->process) return std::fprintf(stderr, "the flood did not get through\n"), 1;
    report(events, times, traceLines);
    host->close();
    queue->close();
    return 0;
}

// Counts line feeds read from a pipe until it ends.
void countLines(HANDLE pipe, std::atomic<long long>& lines) {
    std::vector<char> buffer(65536);
    DWORD n = 0;
    while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
        long long found = 0;
        for (DWORD i = 0; i < n; ++i) found += buffer[i] == '\n';
        lines += found;
    }
}

int runPlain(long long events, long long traceLines) {
    testFolder folder;
    std::string bundle = folder.file("reader");
    copyTestBundle(bundle);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&errRead, &errWrite, &sa, 0) ||
        !CreatePipe(&inRead, &inWrite, &sa, 0)) {
        return 1;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    standinControl control;
    std::wstring command = wide("\"" + bundle + "\\Pellora.Reader.exe\" --parent-pid " + std::to_string(GetCurrentProcessId()));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        return std::fprintf(stderr, "the stand-in did not start\n"), 1;
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(inRead);
    std::atomic<long long> outLines{0}, errLines{0};
    std::thread outReader([&] { countLines(outRead, outLines); });
    std::thread errReader([&] { countLines(errRead, errLines); });
    if (!control.hello()) return std::fprintf(stderr, "the stand-in never reported\n"), 1;

    floodTimes times;
    if (!flood(control, events, traceLines)) return 1;
    while (!times.note(outLines >= events, errLines >= traceLines)) Sleep(1);
    report(events, times, traceLines);
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(inWrite);
    outReader.join();
    errReader.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "host";
    long long events = argc > 2 ? std::atoll(argv[2]) : 1000000;
    long long megabytes = argc > 3 ? std::atoll(argv[3]) : 200;
    long long traceLines = std::max(1LL, megabytes * 1000000 / static_cast<long long>(traceLine().size() + 1));
    if (mode == "host") return runHost(events, traceLines);
    if (mode == "plain") return runPlain(events, traceLines);
    std::fprintf(stderr, "usage: reader_flood_bench host|plain [events] [stderr MB]\n");
    return 2;
}
