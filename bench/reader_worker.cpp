// The reader worker's figures under Wine: how long from a chart coming to the front to its
// cue on the worker's standard output (two sample charts in turn), and what the worker
// costs while it watches an unchanged chart (CPU share of one core, working set).
//   reader_worker_bench [rounds] [idle seconds]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "worker_rounds.h"

using namespace workertest;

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
    const Rect area{200, 150, 1100, 850};
    std::string charts = sourceFolder() + "\\tests\\charts\\";
    chartProgram amd(area, charts + "amd.chart"), dry(area, charts + "dry-eye.chart");
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    if (!amd.chart || !dry.chart || !worker.next(ofType("ready"), 30s)) {
        std::fprintf(stderr, "the charts or the worker did not start\n");
        return 1;
    }
    worker.send(configureLine(3));
    auto latencies = frontToCue(worker, {{&amd, "macular-amd"}, {&dry, "dry-eye-disease"}}, rounds, 10s, 300ms);
    if (latencies.empty()) return 1;
    std::printf("chart in front -> cue (%zu rounds): median %.0f ms, p90 %.0f ms, max %.0f ms (goal: median <= 300 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
                *std::max_element(latencies.begin(), latencies.end()));

    amd.takeForeground();
    Sleep(2000);
    // Wine answers another process's CPU times with zero, so the script reads them on the
    // host system while the file PELLORA_BENCH_IDLE names exists.
    std::string idleMark = std::getenv("PELLORA_BENCH_IDLE") ? std::getenv("PELLORA_BENCH_IDLE") : "";
    if (!idleMark.empty()) CloseHandle(CreateFileW(wide(idleMark).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    auto idleStart = std::chrono::steady_clock::now();
    Sleep(DWORD(idleSeconds) * 1000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
    if (!idleMark.empty()) DeleteFileW(wide(idleMark).c_str());
    std::printf("watching an unchanged chart for %.0f s: working set %.1f MB, peak %.1f MB (goal <= 60 MB)\n", wall,
                memory.WorkingSetSize / 1048576.0, memory.PeakWorkingSetSize / 1048576.0);
    std::fflush(stdout);
    return largeWindowPeaks(worker) ? 0 : 1;
}
