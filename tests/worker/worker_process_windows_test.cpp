// The reader worker as a process, under Wine: started as the host starts it, with its
// standard streams as pipes, against the chart program showing a sample chart.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "test_folder.h"
#include "worker_process.h"

namespace {

using namespace workertest;

TEST(readerWorkerProcess, startsReadyAndEchoesEveryPresentationAndChartReset) {
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    ASSERT_TRUE(worker.next(ofType("ready"), 30s)) << "ready within 30 s";
    EXPECT_TRUE(worker.next(engineIs("warming"), 1s));
    EXPECT_TRUE(worker.next(engineIs("ready"), 30s)) << "the models loaded and made a first run";
    worker.send("not json at all\n");
    worker.send(std::string(1048577, 'x') + "\n");
    worker.send("{\"schemaVersion\":1,\"type\":\"launch\"}\n");
    worker.send(configureLine(5));
    worker.send(R"({"schemaVersion":1,"type":"chart_reset","epoch":5,"serial":3})" "\n");
    worker.send(R"({"schemaVersion":1,"type":"presentation","serial":8,"held":true})" "\n");
    auto reset = worker.next(ofType("chart_reset"), 10s);
    ASSERT_TRUE(reset) << "chart_reset echoed within 10 s";
    EXPECT_EQ((*reset)["serial"], 3);
    EXPECT_EQ((*reset)["epoch"], 5);
    auto shown = worker.next(ofType("presentation"), 10s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, json::parse(R"({"schemaVersion":1,"type":"presentation","epoch":5,"serial":8,"held":true})"));
    EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
}

TEST(readerWorkerProcess, endsWithinASecondOfItsHostOrItsInput) {
    {
        stand s;
        workerProcess worker(s.host.process(), s.host.pid);
        ASSERT_TRUE(worker.next(ofType("ready"), 30s));
        TerminateProcess(s.host.process(), 1);
        EXPECT_TRUE(worker.endsWithin(1000ms + 500ms)) << "the host killed";
    }
    {
        stand s;
        workerProcess worker(s.host.process(), s.host.pid);
        ASSERT_TRUE(worker.next(ofType("ready"), 30s));
        worker.closeInput();
        EXPECT_TRUE(worker.endsWithin(1000ms + 500ms)) << "standard input closed";
    }
    {
        stand s;
        workerProcess worker(s.host.process(), s.host.pid, creationTime(s.host.process()) + 1);
        EXPECT_TRUE(worker.endsWithin(5000ms)) << "the id names a process of another start time";
        EXPECT_FALSE(worker.next(ofType("ready"), 0ms));
    }
}

struct sampleChart {
    const char* file;
    const char* rule;  // the one rule of the configuration it triggers
};

class chartInFront : public ::testing::TestWithParam<sampleChart> {};

// Exposed text, and charts whose program paints all of it (read by text recognition alone).
TEST_P(chartInFront, aMatchingChartGivesACueForItsClientArea) {
    const Rect area{200, 150, 1100, 850};
    chartProgram chart(area, sourceFolder() + "\\tests\\charts\\" + GetParam().file);
    ASSERT_TRUE(chart.chart);
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    ASSERT_TRUE(worker.next(ofType("ready"), 30s));
    worker.send(configureLine(9));
    ASSERT_TRUE(chart.takeForeground());
    auto cue = worker.next(ofType("cue"), 15s);
    ASSERT_TRUE(cue) << "a cue for the chart in front";
    RECT client{};
    GetClientRect(chart.chart, &client);
    MapWindowPoints(chart.chart, nullptr, reinterpret_cast<POINT*>(&client), 2);
    EXPECT_EQ((*cue)["sourceBounds"], (json{{"left", client.left}, {"top", client.top}, {"right", client.right},
                                            {"bottom", client.bottom}}));
    EXPECT_EQ((*cue)["ruleIds"], json::array({GetParam().rule}));
    EXPECT_EQ((*cue)["epoch"], 9);
    EXPECT_EQ((*cue)["practiceId"], 77);

    // A hung chart: the worker keeps answering the host.
    PostMessageW(chart.chart, chartHang, 8000, 0);  // milliseconds
    ASSERT_TRUE(waitFor([&] { return !chartAnswers(chart.chart, 50); }, 5s)) << "the chart hangs";
    std::size_t from = worker.seen();
    for (int serial = 1; serial <= 3; ++serial) {
        auto started = std::chrono::steady_clock::now();
        worker.send(json{{"schemaVersion", 1}, {"type", "presentation"}, {"serial", serial}, {"held", true}}.dump() + "\n");
        auto echo = worker.next([serial](const json& e) { return e.value("type", "") == "presentation" && e.value("serial", 0) == serial; },
                                5s, from);
        ASSERT_TRUE(echo) << "echo " << serial << " while the chart hangs";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "a read of a hung window has a time limit";
        Sleep(1000);
    }
    EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
}

INSTANTIATE_TEST_SUITE_P(sampleCharts, chartInFront,
                         ::testing::Values(sampleChart{"amd.chart", "macular-amd"},
                                           sampleChart{"painted-amd.chart", "macular-amd"},
                                           sampleChart{"painted-dry-eye.chart", "dry-eye-disease"}));

// Macular degeneration in the exposed problem list, dry eye only in the painted block.
constexpr const char* exposedAndPainted = R"(title: Eye Chart - Varga, Ilona (MRN 003390)
header: Varga, Ilona   DOB 04/11/1952   MRN 003390
[problems]
H35.3112 | Nonexudative age-related macular degeneration, right eye, intermediate dry stage
[painted]
Assessment: Dry eye disease OU. Start artificial tears QID.
)";

TEST(readerWorkerProcess, readsThePaintedBlockBesideTheExposedTextOrGoesOnWithoutRecognition) {
    testFolder folder;
    std::string chartFile = folder.file("visit.chart");
    ASSERT_TRUE(writeWholeFile(chartFile, exposedAndPainted));
    std::filesystem::create_directories(fsPath(folder.file("no-models")));
    struct recognitionCase {
        const char* name;
        std::string ocrRoot;
        const char* engine;
        json rules;
    };
    const recognitionCase cases[] = {
        {"with the models", recognitionModels(), "ready", {"macular-amd", "dry-eye-disease"}},
        {"a recognition folder without models", folder.file("no-models"), "unavailable", {"macular-amd"}},
    };
    auto recognizing = [](const recognitionCase& c) { return std::string(c.engine) == "ready"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chartProgram chart(Rect{200, 150, 1100, 850}, chartFile);
        ASSERT_TRUE(chart.chart);
        stand s;
        auto started = std::chrono::steady_clock::now();
        workerProcess worker(s.host.process(), s.host.pid, std::nullopt, c.ocrRoot);
        ASSERT_TRUE(worker.next(ofType("ready"), 30s));
        ASSERT_TRUE(worker.next(engineIs(c.engine), 30s));
        auto settled = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        worker.send(configureLine(4));
        // The trace's "worker" record tells how long the models took to load, or that they failed.
        auto told = worker.nextRecord([](const json& r) { return r.value("k", "") == "worker"; }, 15s);
        ASSERT_TRUE(told) << "a worker record in the trace";
        EXPECT_EQ((*told)["err"], recognizing(c) ? "none" : "ocr_initialization_failed");
        if (recognizing(c)) {
            EXPECT_GT((*told)["ocr_init_ms"], 0);
            EXPECT_LE((*told)["ocr_init_ms"], settled.count());
        } else {
            EXPECT_EQ((*told)["ocr_init_ms"], -1);
        }
        ASSERT_TRUE(chart.takeForeground());
        auto cue = worker.next([&](const json& e) { return e.value("type", "") == "cue" && e["ruleIds"] == c.rules; }, 15s);
        EXPECT_TRUE(cue) << "a cue for " << c.rules.dump();
        // Without recognition no cue ever carries the painted rule; with it, none loses it
        // again once it was read.
        std::size_t from = recognizing(c) ? worker.seen() : 0;
        // The unchanged chart is read again before its cue is sent again.
        EXPECT_TRUE(worker.next(ofType("cue"), 15s, worker.seen())) << "a repeated cue";
        for (const json& e : worker.events(ofType("cue"), from)) EXPECT_EQ(e["ruleIds"], c.rules);
        bool noted = worker.next([](const json& e) { return e.value("code", "") == "READER_FULL_INVALID_OCR"; }, 0ms).has_value();
        EXPECT_EQ(noted, !recognizing(c)) << "the chart was read without recognition";
        EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
    }
}

// A chart of exposed text only, beside what a mode of the chart program adds.
constexpr const char* headerOnly = R"(title: Eye Chart - Lund, Petra (MRN 005120)
header: Lund, Petra   DOB 02/09/1961   MRN 005120
)";

bool namesDryEye(const json& e) {
    return e.value("type", "") == "cue" && e["ruleIds"] == json::array({"dry-eye-disease"});
}

TEST(readerWorkerProcess, aTextThatChangesOnATimerIsCuedAndClearedInTurn) {
    testFolder folder;
    std::string chartFile = folder.file("ticking.chart");
    ASSERT_TRUE(writeWholeFile(chartFile, headerOnly));
    chartProgram chart(Rect{200, 150, 1000, 650}, chartFile, "ticking-text");
    ASSERT_TRUE(chart.chart);
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    ASSERT_TRUE(worker.next(ofType("ready"), 30s));
    worker.send(configureLine(6));
    ASSERT_TRUE(chart.takeForeground());
    // The text names dry eye disease for 4 s, then not for 4 s, in turn.
    std::size_t from = 0;
    for (int turn = 0; turn < 2; ++turn) {
        std::size_t at = 0;
        auto cue = worker.next(namesDryEye, 10s, from);
        ASSERT_TRUE(cue) << "turn " << turn << ": a cue";
        at = worker.seen();
        ASSERT_TRUE(worker.next(ofType("clear"), 10s, at)) << "turn " << turn << ": cleared when the text changed";
        from = worker.seen();
    }
    EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
}

TEST(readerWorkerProcess, aCaretBlinkingInAnEditItReadStartsNoRecognition) {
    testFolder folder;
    std::string chartFile = folder.file("caret.chart");
    ASSERT_TRUE(writeWholeFile(chartFile, std::string(headerOnly) + "[fields]\nAssessment: Dry eye disease OU\n"));
    chartProgram chart(Rect{200, 150, 1000, 650}, chartFile, "blinking-caret");
    ASSERT_TRUE(chart.chart);
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    ASSERT_TRUE(worker.next(ofType("ready"), 30s));
    ASSERT_TRUE(worker.next(engineIs("ready"), 30s));
    worker.send(configureLine(7));
    ASSERT_TRUE(chart.takeForeground());
    ASSERT_TRUE(worker.next(ofType("cue"), 15s));
    ASSERT_TRUE(waitFor([&] { return !worker.traceRecords("roi").empty(); }, 15s)) << "the first recognition";
    std::size_t recognized = worker.traceRecords("roi").size();
    std::size_t read = worker.traceRecords("read").size();
    // Three readings or more of the chart, each catching the caret shown or hidden.
    Sleep(10000);
    EXPECT_GE(worker.traceRecords("read").size(), read + 3) << "the chart was read again meanwhile";
    EXPECT_EQ(worker.traceRecords("roi").size(), recognized) << "no recognition for the caret";
    EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
}

// A chart whose problem list gives a cue, and a list for the modes that make lists lie.
constexpr const char* readableChart = R"(title: Eye Chart - Varga, Ilona (MRN 003390)
header: Varga, Ilona   DOB 04/11/1952   MRN 003390
[problems]
H35.3112 | Nonexudative age-related macular degeneration, right eye, intermediate dry stage
[list Allergies]
Penicillin
Sulfa drugs
)";

// Hostile or broken charts: the worker answers every presentation within a second, and
// the part of the chart that can be read still gives its cue within ten seconds.
TEST(readerWorkerProcess, aHostileChartNeverHoldsTheWorkerAndItsReadablePartCues) {
    testFolder folder;
    std::string chartFile = folder.file("visit.chart");
    ASSERT_TRUE(writeWholeFile(chartFile, readableChart));
    struct hostileCase {
        const char* name;
        const char* mode;
        Rect area;
    };
    const hostileCase cases[] = {
        {"a lying list box", "lying-list", {200, 150, 1100, 850}},
        {"a hung child beside readable controls", "hung-child", {200, 150, 1100, 850}},
        {"a list view of 1,000,000 rows x 32 columns", "huge-list", {200, 150, 1100, 850}},
        {"a title that changes every millisecond", "flickering-title", {200, 150, 1100, 850}},
        {"a window of 8192 x 8192", "", {0, 0, 8192, 8192}},
    };
    stand s;
    workerProcess worker(s.host.process(), s.host.pid);
    ASSERT_TRUE(worker.next(ofType("ready"), 30s));
    worker.send(configureLine(6));
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chartProgram chart(c.area, chartFile, c.mode);
        ASSERT_TRUE(chart.chart);
        std::size_t from = worker.seen();
        ASSERT_TRUE(chart.takeForeground());
        auto cued = [&] {
            return worker.next([](const json& e) { return e.value("type", "") == "cue" && e["ruleIds"] == json{"macular-amd"}; },
                               0ms, from)
                .has_value();
        };
        auto started = std::chrono::steady_clock::now();
        int afterCue = 0;
        while (afterCue < 3 && std::chrono::steady_clock::now() - started < 10s) {
            ++serial;
            auto asked = std::chrono::steady_clock::now();
            worker.send(json{{"schemaVersion", 1}, {"type", "presentation"}, {"serial", serial}, {"held", true}}.dump() + "\n");
            auto echo = worker.next(
                [serial](const json& e) { return e.value("type", "") == "presentation" && e.value("serial", 0) == serial; }, 1s,
                from);
            ASSERT_TRUE(echo) << "presentation " << serial << " answered within 1 s";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
            if (cued()) ++afterCue;
            Sleep(250);
        }
        EXPECT_TRUE(cued()) << "a cue within 10 s";
        EXPECT_EQ(WaitForSingleObject(worker.process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the worker still runs";
    }
    EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
}

}  // namespace
