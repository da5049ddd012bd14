// The reader worker's figures under Wine: how long from a chart coming to the front to its
// cue on the worker's standard output (two sample charts in turn, as standard controls and
// as a framework's), a text change to its cue or clear, what the worker costs while it
// watches an unchanged chart and one with a caret blinking (CPU share of one core, working
// set), a painted chart's first cue, the peak working set with chart windows at the frame
// bound in front, and a row per hostile chart of the chart program (a lying list box, a
// hung child, a huge list view, a flickering title, a huge window): the longest answer to a
// presentation, the time to the cue its readable part gives, and the worker's peak working
// set, each with a worker of its own.
//   reader_worker_bench [rounds] [idle seconds] [text changes] [seconds per hostile chart, 0 for none]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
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

// Watches `chart` in front for `seconds`, the script reading the worker's CPU time meanwhile.
void idle(chartProgram& chart, workerProcess& worker, int seconds, const char* what) {
    chart.takeForeground();
    Sleep(3000);
    {
        cpuMark mark(std::string("watching ") + what);
        Sleep(DWORD(seconds) * 1000);
    }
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

// A chart whose problem list gives a cue, and a list for the mode that makes lists lie.
constexpr const char* readableChart = "title: Eye Chart - Varga, Ilona (MRN 003390)\n"
                                      "[problems]\n"
                                      "H35.3112 | Nonexudative age-related macular degeneration, right eye\n"
                                      "[list Allergies]\n"
                                      "Penicillin\n";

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
    int hostileSeconds = argc > 4 ? _wtoi(argv[4]) : 15;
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

    chartProgram amdWinForms(area, charts + "amd.chart", "winforms"), dryDelphi(area, charts + "dry-eye.chart", "delphi");
    auto framework = frontToCue(worker, {{&amdWinForms, "macular-amd"}, {&dryDelphi, "dry-eye-disease"}}, rounds, 10s, 300ms);
    if (!framework.empty())
        std::printf("the same charts as WinForms and Delphi controls (%zu rounds): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                    framework.size(), percentile(framework, 0.5), percentile(framework, 0.9),
                    *std::max_element(framework.begin(), framework.end()));
    amdWinForms.end();
    dryDelphi.end();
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
    if (!largeWindowPeaks(worker)) return 1;
    if (hostileSeconds <= 0) return 0;

    // The hostile charts, after the figures above (their workers would share the machine).
    amd.end();
    dry.end();
    worker.closeInput();
    std::string hostileFile = folder.file("hostile.chart");
    writeWholeFile(hostileFile, readableChart);
    std::printf("hostile charts, %d s each in front of a worker of its own (goals: every answer within 1 s, a cue within 10 s):\n",
                hostileSeconds);
    const hostileChart rows[] = {
        {"a lying list box", "lying-list", area},
        {"a hung child", "hung-child", area},
        {"1,000,000 x 32 list view", "huge-list", area},
        {"a flickering title", "flickering-title", area},
        {"an 8192 x 8192 window", "", {0, 0, 8192, 8192}},
    };
    for (const auto& row : rows) hostileRow(row, hostileFile, hostileSeconds);
    return 0;
}
