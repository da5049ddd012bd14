// Finding and reading the chart against the chart program of tests/tools/chart_standin.cpp.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "capture_windows.h"
#include "chart_file.h"
#include "chart_program.h"
#include "chart_read_windows.h"
#include "chart_window_windows.h"
#include "files.h"
#include "reader_standin_control.h"
#include "test_folder.h"
#include "win32_windows.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;


// A chart with every kind of control the chart program makes.
constexpr const char* sampleChart = R"(# A follow-up visit
title: Chart - DOE, JANE (MRN 0042)
header: DOE, JANE   DOB 1950-02-03   MRN 0042
[problems]
H35.31 | Nonexudative age-related macular degeneration
H04.123 | Dry eye syndrome of bilateral lacrimal glands
[table Medications]
Medication | Dose | Route
Latanoprost 0.005% | 1 drop nightly | Both eyes
Artificial tears | 1 drop four times a day | Both eyes
[list Allergies]
Penicillin
Sulfa drugs
[fields]
Visual acuity OD: 20/40
Visual acuity OS: 20/25
IOP: 16 / 17 mmHg
[note Assessment and plan]
Dry AMD both eyes, stable.
Continue AREDS2 supplement; return in 6 months.
[painted]
Seen by the technician; drops given at 10:40
)";

// Settings for a worker whose host is some other program: windows of this test count as the worker's.
chartDiscoverySettings otherHost() {
    chartDiscoverySettings s;
    s.hostProcessId = 0;
    return s;
}

std::string writeChart(const testFolder& folder, const std::string& text) {
    std::string path = folder.file("visit.chart");
    EXPECT_TRUE(writeWholeFile(path, text));
    return path;
}

std::vector<chartControl> shownControls(const std::string& text) {
    auto document = parseChartFile(text);
    EXPECT_TRUE(document) << (document ? "" : document.error());
    std::vector<chartControl> controls = document ? controlsOfChart(*document) : std::vector<chartControl>{};
    std::erase_if(controls, [](const chartControl& c) { return c.kind == controlKind::block; });
    return controls;
}

std::string describe(const std::vector<chartControl>& controls) {
    static const char* kinds[] = {"label", "field", "note", "list", "table", "text", "block"};
    std::string out;
    for (const auto& c : controls) {
        out += std::string(kinds[static_cast<int>(c.kind)]) + " [" + c.caption + "] " + c.text;
        for (const auto& column : c.columns) out += " |" + column;
        for (const auto& row : c.rows) {
            out += "\n    ";
            for (const auto& cell : row) out += cell + " | ";
        }
        out += "\n";
    }
    return out;
}

// ---- discovery ----

// The rectangles a chart is asked to take; each must come back as its client area.
const Rect chartPlaces[] = {{100, 120, 700, 520}, {37, 53, 437, 301}, {900, 200, 1801, 1001}};

TEST(chartDiscovery, theForegroundChartOfAnotherProgramWithItsIdentityAndClientArea) {
    if (const char* dpi = std::getenv("PELLORA_EXPECT_DPI")) {
        ASSERT_EQ(GetDpiForSystem(), static_cast<UINT>(std::atoi(dpi))) << "the prefix's screen DPI";
    }
    for (const Rect& place : chartPlaces) {
        SCOPED_TRACE(testing::Message() << "client " << place.Left << "," << place.Top << "," << place.Right << ","
                                        << place.Bottom << " at " << GetDpiForSystem() << " DPI");
        chartProgram program(place);
        ASSERT_TRUE(program.chart);
        ASSERT_TRUE(program.takeForeground());
        foregroundChart found = findForegroundChart(otherHost());
        ASSERT_EQ(found.kind, foregroundKind::chart);
        EXPECT_EQ(found.chart.identity.window, program.chart);
        EXPECT_EQ(found.chart.identity.processId, program.pid);
        EXPECT_NE(found.chart.identity.processStart, 0u);
        EXPECT_EQ(found.chart.className, "PelloraChartStandIn");
        EXPECT_EQ(found.chart.title, "PelloraChartStandIn");
        EXPECT_EQ(found.chart.client, place);
        EXPECT_FALSE(found.chart.covered);
        EXPECT_TRUE(chartWindowCurrent(found.chart.identity));
        program.end();
        EXPECT_FALSE(chartWindowCurrent(found.chart.identity)) << "the window closed with its program";
    }
}

TEST(chartDiscovery, identityNamesWindowProcessAndItsStart) {
    chartWindowIdentity a{reinterpret_cast<HWND>(0x1a2b), 4242, 133000000000000000ull};
    EXPECT_EQ(chartWindowIdentityText(a), "1a2b-4242-133000000000000000");
    chartWindowIdentity restarted = a;
    restarted.processStart += 1;
    EXPECT_NE(a, restarted);
    EXPECT_NE(chartWindowIdentityText(a), chartWindowIdentityText(restarted));
}

TEST(chartDiscovery, theHostsOrTheWorkersOwnWindowInFrontIsOwnApp) {
    chartProgram program({200, 200, 600, 500});
    ASSERT_TRUE(program.chart);
    HWND mine = CreateWindowExW(0, L"Static", L"worker", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(mine);
    struct ownCase {
        const char* name;
        HWND window;
        DWORD host;
        DWORD worker;
        foregroundKind expected;
    };
    const ownCase cases[] = {
        {"the host's window", program.chart, program.pid, GetCurrentProcessId(), foregroundKind::ownApp},
        {"the worker's own window", mine, 4, GetCurrentProcessId(), foregroundKind::ownApp},
        {"a window of the worker's process named as such", program.chart, 4, program.pid, foregroundKind::ownApp},
        {"another program's window", program.chart, 4, GetCurrentProcessId(), foregroundKind::chart},
    };
    for (const auto& c : cases) {
        chartDiscoverySettings s;
        s.hostProcessId = c.host;
        s.workerProcessId = c.worker;
        EXPECT_EQ(describeForegroundWindow(c.window, s).kind, c.expected) << c.name;
    }
    DestroyWindow(mine);
}

TEST(chartDiscovery, nothingReadableInFrontIsNone) {
    chartProgram program({200, 200, 600, 500});
    ASSERT_TRUE(program.chart);
    EXPECT_EQ(describeForegroundWindow(nullptr, otherHost()).kind, foregroundKind::none) << "nothing in front";
    EXPECT_EQ(describeForegroundWindow(GetDesktopWindow(), otherHost()).kind, foregroundKind::none) << "the desktop";
    ShowWindow(program.chart, SW_MINIMIZE);
    ASSERT_TRUE(waitFor([&] { return IsIconic(program.chart) != 0; }, 5s));
    EXPECT_EQ(describeForegroundWindow(program.chart, otherHost()).kind, foregroundKind::none) << "minimised";
    ShowWindow(program.chart, SW_HIDE);
    EXPECT_EQ(describeForegroundWindow(program.chart, otherHost()).kind, foregroundKind::none) << "hidden";
}

TEST(chartDiscovery, anOptionalNarrowingByClassOrProgram) {
    chartProgram program({200, 200, 600, 500});
    ASSERT_TRUE(program.chart);
    struct narrowing {
        std::string windowClass;
        std::string programName;
        foregroundKind expected;
    };
    const narrowing cases[] = {
        {"", "", foregroundKind::chart},
        {"PelloraChartStandIn", "", foregroundKind::chart},
        {"pellorachartstandin", "", foregroundKind::chart},
        {"PelloraChartStandI", "", foregroundKind::none},
        {"", "chart_standin.exe", foregroundKind::chart},
        {"", "CHART_STANDIN.EXE", foregroundKind::chart},
        {"", "chart_standin", foregroundKind::none},
        {"PelloraChartStandIn", "ehr.exe", foregroundKind::none},
    };
    for (const auto& c : cases) {
        chartDiscoverySettings s = otherHost();
        s.windowClass = c.windowClass;
        s.programName = c.programName;
        EXPECT_EQ(describeForegroundWindow(program.chart, s).kind, c.expected)
            << "class '" << c.windowClass << "' program '" << c.programName << "'";
    }
}

TEST(chartDiscovery, coveredWhenOtherProgramsHideAQuarterOfTheClientArea) {
    const Rect client{100, 100, 500, 300};  // 400 x 200: a quarter is 400 x 50
    chartProgram chart(client);
    chartProgram other({1000, 600, 1200, 800});
    ASSERT_TRUE(chart.chart && other.cover);
    struct coverCase {
        const char* name;
        Rect cover;
        bool shown;
        bool otherIsHost;
        bool covered;
    };
    const coverCase cases[] = {
        {"a quarter", {100, 100, 500, 150}, true, false, true},
        {"one row less than a quarter", {100, 100, 500, 149}, true, false, false},
        {"a quarter, half of it outside the chart", {100, 75, 500, 125}, true, false, false},
        {"all of it", {50, 50, 600, 400}, true, false, true},
        {"all of it, hidden", {50, 50, 600, 400}, false, false, false},
        {"all of it by the host", {50, 50, 600, 400}, true, true, false},
    };
    for (const auto& c : cases) {
        SetWindowPos(other.cover, HWND_TOPMOST, c.cover.Left, c.cover.Top, static_cast<int>(c.cover.width()),
                     static_cast<int>(c.cover.height()), SWP_NOACTIVATE | (c.shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        ASSERT_TRUE(waitFor([&] { return (IsWindowVisible(other.cover) != 0) == c.shown; }, 5s));
        chartDiscoverySettings s = otherHost();
        if (c.otherIsHost) s.hostProcessId = other.pid;
        foregroundChart found = describeForegroundWindow(chart.chart, s);
        ASSERT_EQ(found.kind, foregroundKind::chart) << c.name;
        EXPECT_EQ(found.chart.covered, c.covered) << c.name;
    }
}

// ---- reading ----

TEST(chartRead, everyKindOfControlInReadingOrderAsTheChartFileShowsIt) {
    testFolder folder;
    chartProgram program({60, 40, 760, 1040}, writeChart(folder, sampleChart));
    ASSERT_TRUE(program.chart);
    auto reading = readChartWindow(program.chart);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->route, chartReadRoute::windowWalk);
    EXPECT_FALSE(reading->truncated);
    EXPECT_EQ(describe(reading->controls), describe(shownControls(sampleChart)));

    // The same, spelled out for the kinds the walk tells apart.
    const auto& c = reading->controls;
    ASSERT_GE(c.size(), 14u);
    EXPECT_EQ(c[0].kind, controlKind::text);
    EXPECT_EQ(c[0].text, "DOE, JANE   DOB 1950-02-03   MRN 0042");
    EXPECT_EQ(c[1].kind, controlKind::label);
    EXPECT_EQ(c[1].text, "Problem list");
    EXPECT_EQ(c[2].kind, controlKind::table);
    EXPECT_EQ(c[2].columns, (std::vector<std::string>{"Code", "Description"}));
    ASSERT_EQ(c[2].rows.size(), 2u);
    EXPECT_EQ(c[2].rows[1], (std::vector<std::string>{"H04.123", "Dry eye syndrome of bilateral lacrimal glands"}));
    EXPECT_EQ(c[4].columns, (std::vector<std::string>{"Medication", "Dose", "Route"}));
    EXPECT_EQ(c[6].kind, controlKind::list);
    EXPECT_EQ(c[6].rows, (std::vector<std::vector<std::string>>{{"Penicillin"}, {"Sulfa drugs"}}));
    EXPECT_EQ(c[7].kind, controlKind::label);
    EXPECT_EQ(c[7].text, "Visual acuity OD");
    EXPECT_EQ(c[8].kind, controlKind::field);
    EXPECT_EQ(c[8].text, "20/40");
    EXPECT_EQ(c.back().kind, controlKind::note);
    EXPECT_EQ(c.back().text, "Dry AMD both eyes, stable.\nContinue AREDS2 supplement; return in 6 months.");

    for (const auto& control : c) {
        EXPECT_EQ(control.text.find("Seen by the technician"), std::string::npos) << "painted text is no control";
        EXPECT_EQ(control.text.find("Chart - DOE"), std::string::npos) << "the title is no chart text";
    }
    foregroundChart found = describeForegroundWindow(program.chart, otherHost());
    EXPECT_EQ(found.chart.title, "Chart - DOE, JANE (MRN 0042)");
}

TEST(chartRead, everySampleChartReadsAsItsFileShowsIt) {
    int charts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fsPath(PELLORA_SOURCE_DIR "/tests/charts"))) {
        if (entry.path().extension() != ".chart") continue;
        ++charts;
        std::string path = pathText(entry.path());
        SCOPED_TRACE(path);
        auto text = readWholeFile(path);
        ASSERT_TRUE(text);
        chartProgram program({60, 40, 760, 1040}, path);
        ASSERT_TRUE(program.chart);
        auto reading = readChartWindow(program.chart);
        ASSERT_TRUE(reading);
        EXPECT_FALSE(reading->truncated);
        EXPECT_EQ(describe(reading->controls), describe(shownControls(*text)));
    }
    EXPECT_GT(charts, 0) << "the sample charts were found";
}

TEST(chartRead, limitsCutAtTheLimitAndNotBefore) {
    testFolder folder;
    chartProgram program({60, 40, 760, 1040}, writeChart(folder, sampleChart));
    ASSERT_TRUE(program.chart);
    const std::size_t longest = std::string("Dry AMD both eyes, stable.\r\nContinue AREDS2 supplement; return in 6 months.").size();
    const std::size_t controls = shownControls(sampleChart).size();
    struct limitCase {
        const char* name;
        std::function<void(chartReadLimits&)> set;
        bool truncated;
    };
    const limitCase cases[] = {
        {"text at the longest text", [&](chartReadLimits& l) { l.textChars = longest; }, false},
        {"text one below it", [&](chartReadLimits& l) { l.textChars = longest - 1; }, true},
        {"rows at the longest list", [](chartReadLimits& l) { l.rows = 2; }, false},
        {"rows one below it", [](chartReadLimits& l) { l.rows = 1; }, true},
        {"columns at the widest table", [](chartReadLimits& l) { l.columns = 3; }, false},
        {"columns one below it", [](chartReadLimits& l) { l.columns = 2; }, true},
        {"cells at the largest table", [](chartReadLimits& l) { l.cells = 6; }, false},
        {"cells one below it", [](chartReadLimits& l) { l.cells = 5; }, true},
        {"controls at their number", [&](chartReadLimits& l) { l.controls = controls; }, false},
        {"controls one below it", [&](chartReadLimits& l) { l.controls = controls - 1; }, true},
    };
    for (const auto& c : cases) {
        chartReadLimits limits;
        c.set(limits);
        auto reading = readChartWindowWalk(program.chart, limits);
        ASSERT_TRUE(reading) << c.name;
        EXPECT_EQ(reading->truncated, c.truncated) << c.name;
        EXPECT_LE(reading->controls.size(), limits.controls) << c.name;
        for (const auto& control : reading->controls) {
            EXPECT_LE(control.rows.size(), limits.rows) << c.name;
            EXPECT_LE(control.columns.size(), limits.columns) << c.name;
            EXPECT_LE(control.text.size(), limits.textChars) << c.name;
            for (const auto& row : control.rows) EXPECT_LE(row.size(), limits.columns) << c.name;
        }
    }
}

TEST(chartRead, aHungChartTimesOutWithinItsBudgetAndTheNextReadStillAnswers) {
    testFolder folder;
    chartProgram program({60, 40, 760, 1040}, writeChart(folder, sampleChart));
    ASSERT_TRUE(program.chart);
    chartReadLimits limits;
    limits.perCall = 200ms;
    limits.budget = 800ms;
    PostMessageW(program.chart, chartHang, 4000, 0);
    ASSERT_TRUE(waitFor([&] { return !chartAnswers(program.chart, 50); }, 2s)) << "the program hangs";

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto start = steady_clock::now();
        auto reading = readChartWindow(program.chart, limits);
        auto took = steady_clock::now() - start;
        ASSERT_FALSE(reading) << "attempt " << attempt;
        EXPECT_EQ(reading.error(), chartReadFailure::timedOut);
        EXPECT_LT(took, limits.budget + 500ms) << "attempt " << attempt;
        EXPECT_EQ(describeForegroundWindow(program.chart, otherHost()).kind, foregroundKind::chart)
            << "discovery does not wait for the hung program";
    }
    ASSERT_TRUE(waitFor([&] { return chartAnswers(program.chart); }, 8s)) << "the program woke up";
    auto reading = readChartWindow(program.chart, limits);
    ASSERT_TRUE(reading);
    EXPECT_EQ(describe(reading->controls), describe(shownControls(sampleChart)));
}

// The sample chart with a code field, as each toolkit's imitation in the chart program shows it.
std::string withCodeField() {
    std::string text = sampleChart;
    auto at = text.find("IOP: 16 / 17 mmHg\n");
    return text.insert(at, "ICD-10: H35.31\n");
}

Rect placeOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right, r.bottom};
}

bool exposes(const chartReading& reading, HWND control) {
    return std::find(reading.exposed.begin(), reading.exposed.end(), placeOf(control)) != reading.exposed.end();
}

// Frameworks register the standard controls again under names of their own; the chart reads
// the same, labels become captions, and what was read is left out of text recognition.
TEST(chartRead, everyToolkitsControlsReadAsTheStandardOnes) {
    testFolder folder;
    const std::string chart = withCodeField();
    const std::string path = writeChart(folder, chart);
    std::size_t standardExposed = 0;
    {
        chartProgram program({60, 40, 760, 1040}, path);
        ASSERT_TRUE(program.chart);
        auto reading = readChartWindow(program.chart);
        ASSERT_TRUE(reading);
        standardExposed = reading->exposed.size();
    }
    for (const char* mode : {"winforms", "delphi", "vb6", "mfc", "own-names", "tree"}) {
        SCOPED_TRACE(mode);
        chartProgram program({60, 40, 760, 1040}, path, mode);
        ASSERT_TRUE(program.chart);
        auto reading = readChartWindow(program.chart);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->route, chartReadRoute::windowWalk);
        EXPECT_FALSE(reading->truncated);
        EXPECT_EQ(describe(reading->controls), describe(shownControls(chart)));
        EXPECT_EQ(reading->exposed.size(), standardExposed) << "every control read is left out of recognition";
        auto snapshot = classifyChart(reading->controls);
        bool code = std::any_of(snapshot.texts.begin(), snapshot.texts.end(), [](const chartText& t) {
            return t.kind == sourceKind::structuredIcd && t.text == "H35.31";
        });
        EXPECT_TRUE(code) << "the \"ICD-10:\" label captions its field";
    }
}

// A note longer than a read takes counts from the lines on screen, and its area stays open
// to text recognition; one that fits is read whole.
TEST(chartRead, aLongNoteCountsFromItsLinesOnScreen) {
    testFolder folder;
    const std::string path = writeChart(folder, sampleChart);
    // Wine answers EM_GETLINE from another process with lines cut at random lengths (Windows
    // marshals it as documented), so the plain edit's row asks only what holds under both.
    struct noteMode {
        const char* mode;
        const wchar_t* noteClass;
        bool textChecked;
    };
    for (const noteMode& m : {noteMode{"long-note", L"RichEdit20W", true}, noteMode{"long-plain-note", L"Edit", false}}) {
        SCOPED_TRACE(m.mode);
        chartProgram program({60, 40, 760, 1040}, path, m.mode);
        ASSERT_TRUE(program.chart);
        HWND note = nullptr;
        for (HWND w = FindWindowExW(program.chart, nullptr, m.noteClass, nullptr); w;
             w = FindWindowExW(program.chart, w, m.noteClass, nullptr))
            if (GetWindowLongPtrW(w, GWL_STYLE) & ES_MULTILINE) note = w;
        ASSERT_TRUE(note);
        const std::size_t length = static_cast<std::size_t>(SendMessageW(note, WM_GETTEXTLENGTH, 0, 0));
        ASSERT_GT(length, 65536u) << "a long note";
        const std::string lastLine = "Continue AREDS2 supplement; return in 6 months.";
        struct noteCase {
            const char* name;
            std::size_t textChars;
            bool whole;
        };
        const noteCase cases[] = {
            {"the default allowance", chartReadLimits{}.textChars, true},
            {"an allowance of its length", length, true},
            {"one below its length", length - 1, false},
            {"a screenful", 2048, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            chartReadLimits limits;
            limits.textChars = c.textChars;
            auto reading = readChartWindowWalk(program.chart, limits);
            ASSERT_TRUE(reading);
            ASSERT_FALSE(reading->controls.empty());
            const chartControl& read = reading->controls.back();
            ASSERT_EQ(read.kind, controlKind::note);
            EXPECT_LE(read.text.size(), c.textChars);
            EXPECT_EQ(reading->truncated, !c.whole);
            EXPECT_EQ(exposes(*reading, note), c.whole) << "a note cut short is left to recognition";
            if (!c.whole && !m.textChecked) continue;
            EXPECT_TRUE(read.text.ends_with(lastLine)) << "the last line, on screen";
            if (c.whole || c.textChars < length / 2)
                EXPECT_EQ(read.text.starts_with("Earlier visit 1:"), c.whole) << "a screenful reads from the screen";
        }
        EXPECT_TRUE(chartAnswers(program.chart)) << "the program still runs";
    }
}

// One control that lies, hangs or is too large is left out; the rest of the chart counts.
TEST(chartRead, aHostileControlIsLeftOutAndTheRestCounts) {
    testFolder folder;
    const std::string path = writeChart(folder, sampleChart);
    struct hostileCase {
        const char* mode;
        const char* readable;  // a label the chart still shows
        std::size_t hung, failed;
    };
    const hostileCase cases[] = {
        {"lying-list", "Problem list", 0, 1},
        {"hung-child", "Pending order", 1, 0},
        {"huge-list", "Device export", 0, 0},
    };
    chartReadLimits limits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        chartProgram program({60, 40, 760, 1040}, path, c.mode);
        ASSERT_TRUE(program.chart);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto start = steady_clock::now();
            auto reading = readChartWindowWalk(program.chart, limits);
            EXPECT_LT(steady_clock::now() - start, limits.budget + 500ms);
            ASSERT_TRUE(reading);
            EXPECT_TRUE(reading->truncated);
            EXPECT_EQ(reading->hungControls, c.hung);
            EXPECT_EQ(reading->failedControls, c.failed);
            EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << "no answer wrote past its memory";
            const auto& read = reading->controls;
            EXPECT_TRUE(std::any_of(read.begin(), read.end(), [&](const chartControl& r) { return r.text == c.readable; }));
            EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](const chartControl& r) {
                return r.kind == controlKind::table && r.rows.size() == 2 && r.rows[0][0] == "H35.31";
            })) << "the problem list";
            for (const auto& r : read) {
                for (const auto& row : r.rows)
                    for (const auto& cell : row) EXPECT_EQ(cell.find("WWWWWWWWWWW"), std::string::npos) << "a lie's text";
                EXPECT_LE(r.rows.size(), limits.rows);
            }
        }
    }
}

// A list view of 1,000,000 rows: the rows on screen are read, wherever it is scrolled to.
TEST(chartRead, aLargeListViewGivesTheRowsOnScreenFirst) {
    testFolder folder;
    chartProgram program({60, 40, 760, 1040}, writeChart(folder, sampleChart), "huge-list");
    ASSERT_TRUE(program.chart);
    HWND view = nullptr;
    for (HWND w = FindWindowExW(program.chart, nullptr, WC_LISTVIEWW, nullptr); w; w = FindWindowExW(program.chart, w, WC_LISTVIEWW, nullptr))
        if (GetWindowLongPtrW(w, GWL_STYLE) & LVS_OWNERDATA) view = w;
    ASSERT_TRUE(view);
    for (int row : {0, 500000, 999999}) {
        SCOPED_TRACE(row);
        SendMessageW(view, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
        const auto top = SendMessageW(view, LVM_GETTOPINDEX, 0, 0);
        const auto onScreen = SendMessageW(view, LVM_GETCOUNTPERPAGE, 0, 0);
        chartReadLimits limits;
        auto reading = readChartWindowWalk(program.chart, limits);
        ASSERT_TRUE(reading);
        auto table = std::find_if(reading->controls.begin(), reading->controls.end(),
                                  [](const chartControl& c) { return c.kind == controlKind::table && c.columns.size() == 32; });
        ASSERT_NE(table, reading->controls.end());
        EXPECT_LE(table->rows.size() * table->columns.size(), limits.cells);
        std::set<std::string> firstCells;
        for (const auto& r : table->rows) firstCells.insert(r.at(0));
        for (auto shown = top; shown < std::min<LRESULT>(top + onScreen, 1000000); ++shown)
            EXPECT_TRUE(firstCells.contains("r" + std::to_string(shown) + " c1")) << "row " << shown << " on screen";
        EXPECT_TRUE(exposes(*reading, view)) << "what is on screen was read";
    }
}

// ---- capture ----

// Pixels darker than mid-grey (text on the chart's white) in the frame's rows [top, bottom).
bool darkPixelsIn(const ocrFrame& frame, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < frame.image.width; ++x)
            if (frame.image.at(x, y)[0] < 128) return true;
    return false;
}

// Under Wine a window cannot paint into another process's bitmap, so these frames are the
// screen's: the painted line where the chart shows it, and another window above the chart
// left out.
TEST(chartCapture, theClientAreaAtItsPlaceWithWindowsAboveLeftOutAndAHungChartNotWaitedFor) {
    testFolder folder;
    const Rect client{200, 150, 800, 550};
    chartProgram program(client, writeChart(folder, "title: Painted\n[painted]\nH35.31 Dry AMD both eyes\n"));
    chartProgram other({1000, 600, 1200, 800});
    ASSERT_TRUE(program.chart && other.cover);
    ASSERT_TRUE(program.takeForeground());
    const auto limit = 300ms;
    struct captureCase {
        const char* name;
        DWORD hangMs;
        bool covered;  // another program's window over all of the chart
    };
    const captureCase cases[] = {
        {"in front", 0, false},
        {"hung", 4000, false},
        {"covered by another program's window", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetWindowPos(other.cover, HWND_TOPMOST, 150, 100, 700, 500, SWP_NOACTIVATE | (c.covered ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        ASSERT_TRUE(waitFor([&] { return (IsWindowVisible(other.cover) != 0) == c.covered; }, 5s));
        if (c.hangMs) {
            PostMessageW(program.chart, chartHang, c.hangMs, 0);
            ASSERT_TRUE(waitFor([&] { return !chartAnswers(program.chart, 50); }, 2s)) << "the program hangs";
        }
        auto start = steady_clock::now();
        auto frame = captureClientArea(program.chart, limit);
        auto took = steady_clock::now() - start;
        ASSERT_TRUE(frame) << frame.error().text;
        EXPECT_LT(took, limit + 500ms);
        const int width = static_cast<int>(client.width()), height = static_cast<int>(client.height());
        EXPECT_EQ(frame->image.width, width);
        EXPECT_EQ(frame->image.height, height);
        EXPECT_EQ(frame->screenX, client.Left);
        EXPECT_EQ(frame->screenY, client.Top);
        if (c.covered) {
            EXPECT_EQ(frame->covered, std::vector<Rect>{client}) << "the covering window's text is not the chart's";
        } else {
            EXPECT_TRUE(darkPixelsIn(*frame, 0, height / 4)) << "the painted line";
            EXPECT_FALSE(darkPixelsIn(*frame, height / 2, height)) << "nothing painted below it";
            EXPECT_TRUE(frame->covered.empty());
        }
        if (c.hangMs) {
            ASSERT_TRUE(waitFor([&] { return chartAnswers(program.chart); }, 8s)) << "the program woke up";
        }
    }
}

TEST(chartRead, aClosedChartIsGone) {
    chartProgram program({200, 200, 600, 500});
    ASSERT_TRUE(program.chart);
    HWND chart = program.chart;
    program.end();
    auto reading = readChartWindow(chart);
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error(), chartReadFailure::windowGone);
}

TEST(chartRead, automationAnswersWithinItsBudgetOrFails) {
    testFolder folder;
    chartProgram program({60, 40, 760, 1040}, writeChart(folder, sampleChart));
    ASSERT_TRUE(program.chart);
    chartReadLimits limits;
    limits.budget = 3000ms;
    auto start = steady_clock::now();
    auto reading = readChartAutomation(program.chart, limits);
    EXPECT_LT(steady_clock::now() - start, limits.budget + 500ms);
    if (reading) {
        EXPECT_EQ(reading->route, chartReadRoute::automation);
    } else {
        std::printf("UI Automation here: %s\n", reading.error() == chartReadFailure::unavailable ? "unavailable" : "timed out");
    }
}

// A window part the walk cannot read goes to UI Automation; where that cannot be had (Wine),
// what the walk read stands, within the budget.
TEST(chartRead, aPartTheWalkCannotReadLeavesWhatItReadStanding) {
    testFolder folder;
    const std::string text = "title: Chart\nheader: Doe, Jane\n[fields]\nVisual acuity: 20/40\n";
    chartProgram program({100, 100, 700, 500}, writeChart(folder, text), "unknown-area");
    ASSERT_TRUE(program.chart);
    ASSERT_TRUE(GetDlgItem(program.chart, 903)) << "the unknown area";
    for (int round = 0; round < 2; ++round) {
        auto start = steady_clock::now();
        auto reading = readChartWindow(program.chart);
        EXPECT_LT(steady_clock::now() - start, chartReadLimits{}.budget) << round;
        ASSERT_TRUE(reading) << round;
        EXPECT_EQ(reading->route, chartReadRoute::windowWalk) << round;
        EXPECT_EQ(describe(reading->controls), describe(shownControls(text))) << round;
    }
}

TEST(chartProgramFile, aBadChartFileEndsTheProgramWithAnError) {
    testFolder folder;
    chartProgram program({200, 200, 600, 500}, writeChart(folder, "title: x\n[nonsense]\n"));
    EXPECT_FALSE(program.chart);
    EXPECT_EQ(program.exitCode(10000), 2u);
}

// The largest monitor bounds a frame (under Xvfb one screen of 1920 x 1080): at the bound
// the frame is taken, one pixel past it and at the frame bound it is refused.
TEST(chartCapture, aClientAreaLargerThanTheLargestMonitorIsRefused) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        const char* name;
        Rect client;
        bool taken;
    } cases[] = {
        {"the monitor's size", {0, 0, w, h}, true},
        {"one pixel wider", {0, 0, w + 1, h}, false},
        {"one pixel taller", {0, 0, w, h + 1}, false},
        {"the frame bound", {0, 0, maxFrameSide, maxFrameSide}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chartProgram program(c.client);
        ASSERT_TRUE(program.chart);
        RECT got{};
        GetClientRect(program.chart, &got);
        ASSERT_EQ(got.right, c.client.Right - c.client.Left) << "the chart program made the window as large";
        ASSERT_EQ(got.bottom, c.client.Bottom - c.client.Top);
        auto frame = captureClientArea(program.chart, 300ms);
        EXPECT_EQ(frame.has_value(), c.taken) << (frame ? "" : frame.error().text);
        if (frame) {
            EXPECT_EQ(frame->image.width, w);
            EXPECT_EQ(frame->image.height, h);
        }
    }
}

}  // namespace
