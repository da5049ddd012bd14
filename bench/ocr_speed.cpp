// Text recognition's figures under Wine: a 1,000 x 800 chart frame painted whole, from its
// capture to its text (stage by stage), the same frame unchanged (capture and hash, no
// model run), the engine's start, and the real worker with the models loaded: a painted
// chart in front to its cue, and the worker's peak working set.
//   ocr_speed_bench [rounds] [threads] [detection side] [lines a recognition run]
// (without them, the worker's own settings)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstdio>
#include <sstream>

#include "capture_windows.h"
#include "chart_file.h"
#include "files.h"
#include "ocr_engine.h"
#include "ocr_pipeline.h"
#include "recognizer.h"
#include "test_folder.h"
#include "worker_rounds.h"

using namespace workertest;
using clock_type = std::chrono::steady_clock;

namespace {

double msSince(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}


// Times each model of the engine it wraps: the time while at least one run of the model
// is under way (recognition runs go side by side).
class timedEngine final : public ocrEngine {
public:
    explicit timedEngine(std::unique_ptr<ocrEngine> engine) : engine_(std::move(engine)) {}
    result<tensor> detect(const tensor& image) override { return timed(detect_, [&] { return engine_->detect(image); }); }
    result<tensor> classify(const tensor& lines) override { return timed(classify_, [&] { return engine_->classify(lines); }); }
    result<tensor> recognize(const tensor& lines) override {
        return timed(recognize_, [&] { return engine_->recognize(lines); });
    }
    const dictionary& symbols() const override { return engine_->symbols(); }
    int recognitionRunsAtOnce() const override { return engine_->recognitionRunsAtOnce(); }

    double detectMs() const { return detect_.ms; }
    double classifyMs() const { return classify_.ms; }
    double recognizeMs() const { return recognize_.ms; }
    void clear() {
        std::lock_guard lock(mutex_);
        detect_.ms = classify_.ms = recognize_.ms = 0;
    }

private:
    struct stage {
        double ms = 0;
        int running = 0;
        clock_type::time_point since;
    };
    template <typename Run>
    result<tensor> timed(stage& s, Run run) {
        {
            std::lock_guard lock(mutex_);
            if (s.running++ == 0) s.since = clock_type::now();
        }
        auto out = run();
        std::lock_guard lock(mutex_);
        if (--s.running == 0) s.ms += msSince(s.since);
        return out;
    }
    std::unique_ptr<ocrEngine> engine_;
    std::mutex mutex_;
    stage detect_, classify_, recognize_;
};

// A chart painted whole from the sample charts' sections, enough lines to fill the frame.
std::string paintedChartOf(const std::vector<std::string>& files) {
    std::ostringstream out;
    out << "title: Eye Chart - painted whole\n[painted]\n";
    for (const auto& file : files) {
        auto text = readWholeFile(sourceFolder() + "\\tests\\charts\\" + file);
        auto chart = text ? parseChartFile(*text) : std::unexpected(std::string("unreadable"));
        if (!chart) continue;
        out << chart->header << "\n";
        for (const auto& s : chart->sections) {
            if (!s.caption.empty()) out << s.caption << "\n";
            if (!s.columns.empty()) {
                for (const auto& c : s.columns) out << c << "    ";
                out << "\n";
            }
            for (const auto& row : s.rows) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    out << row[i] << (s.type == chartSection::kind::fields && i == 0 ? ": " : "    ");
                out << "\n";
            }
            if (!s.text.empty()) out << s.text << "\n";
        }
    }
    return out.str();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int rounds = argc > 1 ? _wtoi(argv[1]) : 10;
    int threads = argc > 2 ? _wtoi(argv[2]) : workerRecognitionThreads;
    ocrSettings settings = workerRecognitionSettings();
    if (argc > 3) settings.detection.maxSide = _wtoi(argv[3]);
    if (argc > 4) settings.batch = _wtoi(argv[4]);
    std::string runtime = testExeFolder() + "\\worker\\onnxruntime.dll";

    testFolder folder;
    std::string full = folder.file("painted-whole.chart");
    writeWholeFile(full, paintedChartOf({"amd.chart", "dry-eye.chart", "negated.chart"}));
    auto page = std::make_unique<chartProgram>(Rect{100, 100, 1100, 900}, full);
    if (!page->chart || !page->takeForeground()) {
        std::fprintf(stderr, "the chart program did not start\n");
        return 1;
    }
    Sleep(500);

    auto opening = clock_type::now();
    auto opened = openOnnxEngine(runtime, recognitionModels(), threads);
    if (!opened) {
        std::fprintf(stderr, "the engine did not open: %s\n", opened.error().text.c_str());
        return 1;
    }
    std::printf("engine: runtime and three models opened in %.0f ms (%d threads a run, detection side %d, %d lines a run)\n",
                msSince(opening), threads, settings.detection.maxSide, settings.batch);
    timedEngine engine(std::move(*opened));

    std::vector<double> totals, captures, detects, recognizes, classifies;
    std::size_t lines = 0;
    for (int round = 0; round <= rounds; ++round) {
        engine.clear();
        auto start = clock_type::now();
        auto frame = captureClientArea(page->chart);
        double captured = msSince(start);
        if (!frame) {
            std::fprintf(stderr, "capture failed: %s\n", frame.error().text.c_str());
            return 1;
        }
        auto read = recognizeImage(engine, frame->image, settings, frame->screenX, frame->screenY);
        double total = msSince(start);
        if (!read) {
            std::fprintf(stderr, "recognition failed: %s\n", read.error().text.c_str());
            return 1;
        }
        if (round == 0) {  // the first run of a session prepares its kernels
            std::printf("first frame %d x %d: %.0f ms, %zu lines\n", frame->image.width, frame->image.height, total,
                        read->size());
            // The frame beside the program, for bench/ocr-speed.sh to time other readers on.
            std::string ppm = "P6\n" + std::to_string(frame->image.width) + " " + std::to_string(frame->image.height) + "\n255\n";
            ppm.append(frame->image.pixels.begin(), frame->image.pixels.end());
            writeWholeFile(testExeFolder() + "\\ocr-speed-frame.ppm", ppm);
            continue;
        }
        lines = read->size();
        totals.push_back(total), captures.push_back(captured), detects.push_back(engine.detectMs());
        recognizes.push_back(engine.recognizeMs()), classifies.push_back(engine.classifyMs());
    }
    std::printf("changed frame, capture to text (%d rounds, %zu lines): median %.0f ms, p90 %.0f ms (goal: median <= 1500 ms)\n",
                rounds, lines, percentile(totals, 0.5), percentile(totals, 0.9));
    std::printf("  of which capture %.0f ms, detection %.0f ms, recognition %.0f ms, direction check %.0f ms (medians)\n",
                percentile(captures, 0.5), percentile(detects, 0.5), percentile(recognizes, 0.5),
                percentile(classifies, 0.5));
    PROCESS_MEMORY_COUNTERS own{};
    GetProcessMemoryInfo(GetCurrentProcess(), &own, sizeof own);
    std::printf("  this process with one engine: working set %.1f MB, peak %.1f MB\n", own.WorkingSetSize / 1048576.0,
                own.PeakWorkingSetSize / 1048576.0);

    // The recognizer as the worker runs it: an unchanged frame is captured and hashed only.
    {
        auto engineForRecognizer = openOnnxEngine(runtime, recognitionModels(), threads);
        if (!engineForRecognizer) return 1;
        auto shared = std::make_shared<std::unique_ptr<ocrEngine>>(std::move(*engineForRecognizer));
        textRecognizer recognizer([shared]() -> result<std::unique_ptr<ocrEngine>> { return std::move(*shared); }, settings);
        auto first = captureClientArea(page->chart);
        if (!first || !recognizer.submit(std::move(*first)) || !recognizer.waitForReading(0, 30000)) return 1;
        std::vector<double> unchanged;
        for (int round = 0; round < rounds * 5; ++round) {
            auto start = clock_type::now();
            auto frame = captureClientArea(page->chart);
            bool submitted = frame && recognizer.submit(std::move(*frame));
            unchanged.push_back(msSince(start));
            if (submitted) std::fprintf(stderr, "round %d: the unchanged frame was taken for a new one\n", round);
        }
        std::printf("unchanged frame, capture and hash (%zu rounds): median %.1f ms, p90 %.1f ms (goal: <= 20 ms)\n",
                    unchanged.size(), percentile(unchanged, 0.5), percentile(unchanged, 0.9));
    }

    page.reset();

    // The real worker, models loaded, with two painted charts in front in turn.
    // Side by side, each hiding less of the other than the worker's covered share.
    chartProgram amd(Rect{0, 100, 1000, 900}, sourceFolder() + "\\tests\\charts\\painted-amd.chart");
    chartProgram dry(Rect{900, 100, 1900, 900}, sourceFolder() + "\\tests\\charts\\painted-dry-eye.chart");
    stand s;
    auto launched = clock_type::now();
    workerProcess worker(s.host.process(), s.host.pid);
    if (!worker.next(ofType("ready"), 30s) || !worker.next(engineIs("ready"), 60s)) {
        std::fprintf(stderr, "the worker or its engine did not become ready\n");
        return 1;
    }
    std::printf("worker: engine ready %.0f ms after the launch\n", msSince(launched));
    worker.send(configureLine(3));
    auto latencies = frontToCue(worker, {{&amd, "macular-amd"}, {&dry, "dry-eye-disease"}}, rounds, 15s, 500ms);
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(worker.process, &memory, sizeof memory);
    if (!latencies.empty())
        std::printf("painted chart in front -> cue (%zu rounds): median %.0f ms, p90 %.0f ms\n", latencies.size(),
                    percentile(latencies, 0.5), percentile(latencies, 0.9));
    std::printf("worker working set %.1f MB, peak %.1f MB (goal: peak <= 350 MB)\n", memory.WorkingSetSize / 1048576.0,
                memory.PeakWorkingSetSize / 1048576.0);
    return latencies.empty() ? 1 : 0;
}
