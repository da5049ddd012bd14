// The reader worker's figures under Wine: how long from a chart coming to the front to its
// cue on the worker's standard output (two sample charts in turn, as standard controls and
// as a framework's), what the worker costs
// while it watches an unchanged chart (CPU share of one core, working set), and a row per
// hostile chart of the chart program (a lying list box, a hung child, a huge list view, a
// flickering title, a huge window): the longest answer to a presentation, the time to the
// cue its readable part gives, and the worker's peak working set, each with a worker of
// its own.
//   reader_worker_bench [rounds] [idle seconds] [seconds per hostile chart, 0 for none]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "worker_rounds.h"

using namespace workertest;

namespace {

// A chart whose problem list gives a cue, and a list for the mode that makes lists lie.
constexpr const char* readableChart = "title: Eye Chart - Varga, Ilona (MRN 003390)\n"
                                      "[problems]\n"
                                      "H35.3112 | Nonexudative age-related macular degeneration, right eye\n"
                                      "[list Allergies]\n"
                                      "Penicillin\n";

// While it lives, the file PELLORA_BENCH_IDLE names exists and holds `label`: the script
// reads the worker's CPU time on the host system meanwhile (Wine answers another process's
// CPU times with zero).
class cpuMark {
public:
    explicit cpuMark(const std::string& label) {
        const char* mark = std::getenv("PELLORA_BENCH_IDLE");
        if (!mark) return;
        path_ = wide(mark);
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(file, label.data(), static_cast<DWORD>(label.size()), &wrote, nullptr);
        CloseHandle(file);
    }
    ~cpuMark() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    cpuMark(const cpuMark&) = delete;
    cpuMark& operator=(const cpuMark&) = delete;

private:
    std::wstring path_;
};

struct hostileChart {
    const char* name;
    const char* mode;
    Rect area;
};

// One hostile chart in front of a worker of its own for `seconds`, a presentation every
// 200 ms meanwhile.
void hostileRow(const hostileChart& row, const std::string& chartFile, int seconds) {
    chartProgram chart(row.area, chartFile, row.mode);
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    // Ready with its recognition models loaded, so that the row counts the chart's cost alone.
    if (!chart.chart || !worker.next(ofType("ready"), 30s) || !worker.next(engineIs("ready"), 60s)) {
        std::printf("%-28s the chart or the worker did not start\n", row.name);
        return;
    }
    worker.send(configureLine(4));
    std::size_t from = worker.seen();
    auto started = std::chrono::steady_clock::now();
    if (!chart.takeForeground()) return;
    std::optional<cpuMark> mark(std::in_place, row.name);
    double cueMs = -1, longest = 0;
    int serial = 0, unanswered = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds)) {
        ++serial;
        auto asked = std::chrono::steady_clock::now();
        worker.send(json{{"schemaVersion", 1}, {"type", "presentation"}, {"serial", serial}, {"held", true}}.dump() + "\n");
        auto isEcho = [serial](const json& e) { return e.value("type", "") == "presentation" && e.value("serial", 0) == serial; };
        if (worker.next(isEcho, 5s, from))
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        else
            ++unanswered;
        if (cueMs < 0) {
            auto cue = worker.next([](const json& e) { return e.value("type", "") == "cue"; }, 0ms, from);
            if (cue) cueMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        }
        Sleep(200);
    }
    mark.reset();
    Sleep(300);  // the script's reading of the CPU time comes first
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
    std::printf("%-28s longest answer %4.0f ms (%d unanswered of %d), cue %s, peak working set %.1f MB\n", row.name, longest,
                unanswered, serial, cueMs < 0 ? "none" : (std::to_string(static_cast<int>(cueMs)) + " ms").c_str(),
                memory.PeakWorkingSetSize / 1048576.0);
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int rounds = argc > 1 ? _wtoi(argv[1]) : 20;
    int idleSeconds = argc > 2 ? _wtoi(argv[2]) : 60;
    int hostileSeconds = argc > 3 ? _wtoi(argv[3]) : 15;
    const Rect area{200, 150, 1100, 850};
    std::string charts = sourceFolder() + "\\tests\\charts\\";
    chartProgram amd(area, charts + "amd.chart"), dry(area, charts + "dry-eye.chart");
    chartProgram amdWinForms(area, charts + "amd.chart", "winforms"), dryDelphi(area, charts + "dry-eye.chart", "delphi");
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

    auto framework = frontToCue(worker, {{&amdWinForms, "macular-amd"}, {&dryDelphi, "dry-eye-disease"}}, rounds, 10s, 300ms);
    if (!framework.empty())
        std::printf("the same charts as WinForms and Delphi controls (%zu rounds): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                    framework.size(), percentile(framework, 0.5), percentile(framework, 0.9),
                    *std::max_element(framework.begin(), framework.end()));
    amdWinForms.end();
    dryDelphi.end();

    amd.takeForeground();
    Sleep(2000);
    double wall = 0;
    {
        cpuMark mark("watching an unchanged chart");
        auto idleStart = std::chrono::steady_clock::now();
        Sleep(DWORD(idleSeconds) * 1000);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    }
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
    std::printf("watching an unchanged chart for %.0f s: working set %.1f MB, peak %.1f MB (goal <= 60 MB)\n", wall,
                memory.WorkingSetSize / 1048576.0, memory.PeakWorkingSetSize / 1048576.0);
    std::fflush(stdout);
    if (hostileSeconds <= 0) return 0;

    // The hostile charts, after the figures above (their workers would share the machine).
    amd.end();
    dry.end();
    worker.closeInput();
    std::string chartFile = std::string(std::getenv("TEMP") ? std::getenv("TEMP") : ".") + "\\pellora-hostile.chart";
    HANDLE file = CreateFileW(wide(chartFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(file, readableChart, static_cast<DWORD>(std::strlen(readableChart)), &wrote, nullptr);
    CloseHandle(file);
    std::printf("hostile charts, %d s each in front of a worker of its own (goals: every answer within 1 s, a cue within 10 s):\n",
                hostileSeconds);
    const hostileChart rows[] = {
        {"a lying list box", "lying-list", area},
        {"a hung child", "hung-child", area},
        {"1,000,000 x 32 list view", "huge-list", area},
        {"a flickering title", "flickering-title", area},
        {"an 8192 x 8192 window", "", {0, 0, 8192, 8192}},
    };
    for (const auto& row : rows) hostileRow(row, chartFile, hostileSeconds);
    DeleteFileW(wide(chartFile).c_str());
    return 0;
}
