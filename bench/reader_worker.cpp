// The reader worker's figures under Wine: how long from a chart coming to the front to its
// cue on the worker's standard output (two sample charts in turn); from a text of the chart
// changing to the cue or clear it brings; what the worker costs while it watches an
// unchanged chart and a chart with a caret blinking in an edit (CPU share of one core,
// working set); and what a painted chart costs in time to its first cue once the models'
// sessions were released, and with them held.
//   reader_worker_bench [rounds] [idle seconds] [text changes]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "test_folder.h"
#include "worker_rounds.h"

using namespace workertest;

namespace {

constexpr const char* headerOnly = "title: Eye Chart - Lund, Petra (MRN 005120)\n"
                                   "header: Lund, Petra   DOB 02/09/1961   MRN 005120\n";
constexpr const char* withField = "title: Eye Chart - Lund, Petra (MRN 005120)\n"
                                  "header: Lund, Petra   DOB 02/09/1961   MRN 005120\n"
                                  "[fields]\nAssessment: Dry eye disease OU\n";
constexpr int tickingTextId = 901;  // the chart program's ticking text

void printMemory(const workerProcess& worker, const char* when) {
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
    std::printf("%s: working set %.1f MB, peak %.1f MB (goal <= 200 MB)\n", when, memory.WorkingSetSize / 1048576.0,
                memory.PeakWorkingSetSize / 1048576.0);
    std::fflush(stdout);
}

// Watches `chart` in front for `seconds` while the file PELLORA_BENCH_IDLE names exists
// (Wine answers another process's CPU times with zero, so the script reads them on the host
// system meanwhile); the file holds what is watched.
void idle(chartProgram& chart, workerProcess& worker, int seconds, const char* what) {
    chart.takeForeground();
    Sleep(3000);
    std::string mark = std::getenv("PELLORA_BENCH_IDLE") ? std::getenv("PELLORA_BENCH_IDLE") : "";
    if (!mark.empty()) {
        HANDLE file = CreateFileW(wide(mark).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(file, what, DWORD(std::strlen(what)), &wrote, nullptr);
        CloseHandle(file);
    }
    Sleep(DWORD(seconds) * 1000);
    if (!mark.empty()) DeleteFileW(wide(mark).c_str());
    printMemory(worker, (std::string("after watching ") + what + " for " + std::to_string(seconds) + " s").c_str());
}

// Milliseconds from each change of the ticking text to the cue (a text naming dry eye
// disease) or the clear (one that does not) the worker sends for it.
std::vector<double> changeToCueOrClear(chartProgram& chart, workerProcess& worker, int changes) {
    std::vector<double> latencies;
    HWND text = GetDlgItem(chart.chart, tickingTextId);
    auto shown = [&] {
        wchar_t buffer[128]{};
        InternalGetWindowText(text, buffer, 128);
        return std::wstring(buffer);
    };
    chart.takeForeground();
    Sleep(1000);
    std::wstring last = shown();
    for (int i = 0; i < changes; ++i) {
        if (!waitFor([&] { return shown() != last; }, 10s)) break;
        auto changed = std::chrono::steady_clock::now();
        std::size_t from = worker.seen();
        last = shown();
        bool naming = last.find(L"Dry eye") != std::wstring::npos;
        auto answer = [&](const json& e) {
            if (naming) return e.value("type", "") == "cue" && e["ruleIds"] == json::array({"dry-eye-disease"});
            return e.value("type", "") == "clear";
        };
        if (!worker.next(answer, 3900ms, from)) {
            std::fprintf(stderr, "change %d: no %s before the next change\n", i, naming ? "cue" : "clear");
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed).count());
    }
    return latencies;
}

// Milliseconds from the chart coming to the front to its cue for `rule`.
double toCue(chartProgram& chart, workerProcess& worker, const std::string& rule) {
    auto latencies = frontToCue(worker, {{&chart, rule}}, 1, 20s, 0ms);
    return latencies.empty() ? -1 : latencies[0];
}

}  // namespace


// Chart windows at the frame bound (8192 x 8192 client pixels) and at the most pixels a
// frame may have (5120 x 2880) in front for a while, in turn: the worker's peak working
// set after each. Under a screen smaller than a window its frame is refused; run under a
// screen as large as the bound (PELLORA_XVFB_SCREEN=8192x8192x24) to capture them.
bool largeWindowPeaks(workerProcess& worker) {
    for (auto [width, height] : {std::pair{8192, 8192}, std::pair{5120, 2880}}) {
        chartProgram large(Rect{0, 0, width, height}, sourceFolder() + "\\tests\\charts\\amd.chart");
        if (!large.chart || !large.takeForeground()) return false;
        Sleep(10000);
        PROCESS_MEMORY_COUNTERS memory{};
        GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
        std::printf("a chart window of %d x %d in front for 10 s (screen %d x %d): peak working set %.1f MB "
                    "(goal <= 400 MB)\n",
                    width, height, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                    memory.PeakWorkingSetSize / 1048576.0);
        std::fflush(stdout);
    }
    return true;
}

int wmain(int argc, wchar_t** argv) {
    int rounds = argc > 1 ? _wtoi(argv[1]) : 20;
    int idleSeconds = argc > 2 ? _wtoi(argv[2]) : 60;
    int textChanges = argc > 3 ? _wtoi(argv[3]) : 12;
    const Rect area{200, 150, 1100, 850};
    std::string charts = sourceFolder() + "\\tests\\charts\\";
    testFolder folder;
    std::string ticking = folder.file("ticking.chart"), caret = folder.file("caret.chart");
    writeWholeFile(ticking, headerOnly);
    writeWholeFile(caret, withField);
    chartProgram amd(area, charts + "amd.chart"), dry(area, charts + "dry-eye.chart");
    chartProgram painted(area, charts + "painted-amd.chart");
    chartProgram tickingText(area, ticking, "ticking-text"), blinkingCaret(area, caret, "blinking-caret");
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    if (!amd.chart || !dry.chart || !painted.chart || !tickingText.chart || !blinkingCaret.chart ||
        !worker.next(ofType("ready"), 30s) || !worker.next(engineIs("ready"), 60s)) {
        std::fprintf(stderr, "the charts or the worker did not start\n");
        return 1;
    }
    worker.send(configureLine(3));
    auto latencies = frontToCue(worker, {{&amd, "macular-amd"}, {&dry, "dry-eye-disease"}}, rounds, 10s, 300ms);
    if (latencies.empty()) return 1;
    std::printf("chart in front -> cue (%zu rounds): median %.0f ms, p90 %.0f ms, max %.0f ms (goal: median <= 150 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
                *std::max_element(latencies.begin(), latencies.end()));
    std::fflush(stdout);

    auto changes = changeToCueOrClear(tickingText, worker, textChanges);
    if (!changes.empty())
        std::printf("text change -> cue or clear (%zu of %d changes): median %.0f ms, p90 %.0f ms, max %.0f ms "
                    "(goal: p90 <= 500 ms)\n",
                    changes.size(), textChanges, percentile(changes, 0.5), percentile(changes, 0.9),
                    *std::max_element(changes.begin(), changes.end()));
    std::fflush(stdout);

    idle(amd, worker, idleSeconds, "an unchanged chart");
    idle(blinkingCaret, worker, idleSeconds, "a chart with a caret blinking");

    // The models' sessions were released while no frame had anything to read (the charts
    // above are exposed text); they are made again for the painted chart.
    std::printf("painted chart in front -> cue, models' sessions made for it: %.0f ms\n",
                toCue(painted, worker, "macular-amd"));
    toCue(dry, worker, "dry-eye-disease");
    std::printf("painted chart in front -> cue, sessions held: %.0f ms\n", toCue(painted, worker, "macular-amd"));
    printMemory(worker, "with the sessions held after the painted chart");
    std::fflush(stdout);
    return largeWindowPeaks(worker) ? 0 : 1;
}
