#include "reader_card_hold_windows.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <ctime>

#include "browser_launch.h"
#include "chart_program.h"
#include "hostcalls.h"
#include "hostcalls_windows.h"
#include "minibar_windows.h"
#include "reader_hooks_windows.h"
#include "reader_standin_control.h"
#include "reader_test_host.h"
#include "reader_windows.h"
#include "recording_view.h"
#include "startup_windows.h"
#include "shell_window_fixture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;


std::int64_t unixMillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

json rectJSON(const Rect& r) { return {{"left", r.Left}, {"top", r.Top}, {"right", r.Right}, {"bottom", r.Bottom}}; }

// The shell's window with a staging reader host whose stand-in worker is ready and holds a
// configuration, the page ready, and the tray icon's balloons recorded.
class readerCardTest : public pageWindowTest {
protected:
    void SetUp() override {
        pageWindowTest::SetUp();
        addTrayIcon(a);
        a.trayAdded = true;  // the notices go to the recorder below either way
        systemJobQuery = readerProcessInJob;
        sendReaderTrayNotice = [this](app&, const readerTrayNotice& notice) {
            notices.push_back(notice);
            return noticeWorks;
        };
        a.reader = makeHost();
        ASSERT_TRUE(startWorker(*control));
        configure();
    }
    void TearDown() override {
        sendReaderTrayNotice = systemReaderTrayNotice;
        readerProcessInJob = systemJobQuery;
        if (a.reader) a.reader->close();
        a.reader.reset();
        pageWindowTest::TearDown();
    }

    std::shared_ptr<readerHost> makeHost() {
        readerHostSettings s = appReaderHostSettings(a, folder.file("reader"));
        // Every recommendation gets an identifier of its own.
        s.random = [n = std::uint8_t(0)](std::span<std::uint8_t> bytes) mutable {
            ++n;
            for (auto& b : bytes) b = n;
            return true;
        };
        s.publish = [this](std::string_view type, const json& payload) { events.push_back({std::string(type), payload}); };
        s.hideWindow = [this] { ShowWindow(a.hwnd, SW_HIDE); };
        attachReaderCard(a, s);
        return std::make_shared<readerHost>(std::move(s));
    }

    bool startWorker(standinControl& worker) {
        a.reader->start();
        if (!pumpUntil([&] { return a.reader->process != nullptr; })) return false;
        if (!worker.hello() || !worker.order("behave")) return false;
        return pumpUntil([&] { return a.reader->process && a.reader->process->ready; });
    }

    void configure() {
        json config = {{"schemaVersion", 1},
                       {"ruleVersion", "extension-available-0.9.4"},
                       {"status", "ready"},
                       {"practiceId", 77},
                       {"epoch", 5},
                       {"fetchedAt", rfc3339(std::chrono::system_clock::now())},
                       {"effectiveRules",
                        {{{"id", "blepharitis"}, {"eligibleProductIds", {11, 12}}},
                         {{"id", "dry-eye-disease"}, {"eligibleProductIds", {12, 13}}},
                         {{"id", "macular-amd"}, {"eligibleProductIds", {14}}}}}};
        auto checked = validateReaderConfig(config.dump(), 0, readerWallTime(std::chrono::system_clock::now()));
        ASSERT_EQ(checked.error, "");
        a.reader->config = checked.config;
        a.reader->raw = config.dump();
        a.reader->epoch = 5;
        a.reader->syncFence();
        a.reader->configureProcess();
    }

    // The worker reports the chart with this client area (and these rules).
    bool cue(const Rect& bounds, std::vector<std::string> rules = {"blepharitis"}) {
        json line = {{"schemaVersion", 1},        {"type", "cue"},
                     {"epoch", 5},                {"practiceId", 77},
                     {"ruleIds", std::move(rules)}, {"expiresAt", unixMillisecondsNow() + 7000},
                     {"contextId", "chart-1"},    {"sourceBounds", rectJSON(bounds)}};
        return control->emitLine(line.dump());
    }

    // The next "presentation" command the worker got; the window's messages run meanwhile.
    std::optional<json> presentationCommand(standinControl& worker, DWORD ms = 5000) {
        for (auto until = GetTickCount64() + ms; GetTickCount64() < until;) {
            pump(0ms);
            auto line = worker.stdinLine(20);
            if (!line) continue;
            json command = json::parse(*line, nullptr, false);
            if (command.is_object() && command.value("type", "") == "presentation") return command;
        }
        return std::nullopt;
    }

    bool pumpUntil(const std::function<bool()>& done, DWORD ms = 15000) {
        for (auto until = GetTickCount64() + ms; !done(); pump(10ms))
            if (GetTickCount64() > until) return false;
        return true;
    }
    void pumpFor(std::chrono::milliseconds d) { pump(d); }

    bool published(std::string_view type, const json& payload) const {
        for (auto& [t, p] : events)
            if (t == type && p == payload) return true;
        return false;
    }
    bool pageToldMode(std::string_view mode) const {
        auto wanted = eventExpressionForText("window:mode", "\"" + std::string(mode) + "\"");
        return std::ranges::find(view->scripts, wanted.value_or("")) != view->scripts.end();
    }
    // The page dismisses the visible recommendation.
    bool dismiss() {
        view->scripts.clear();
        onMessage(a, R"({"id":90,"method":"plReaderDismiss","params":[]})");
        return view->scripts == std::vector<std::string>{resolveExpression(90, json{{"accepted", true}})};
    }
    bool cardShown() { return readerCuePresented(a) && a.reader->cardHold.held(); }
    bool coverAboveCard(const chartProgram& chart) {
        for (HWND w = GetWindow(a.hwnd, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
            if (w == chart.cover) return true;
        return false;
    }
    // Puts the chart's cover at `where`, above or below the card, and in front. Without a
    // window manager, Wine sometimes restacks two processes' windows late (the card then
    // ends up above a cover placed over it, though the program moved nothing), so the cover
    // is placed again until it holds the foreground on the wanted side.
    bool placeCover(chartProgram& chart, const Rect& where, bool aboveCard) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            setWindowPos(chart.cover, aboveCard ? HWND_TOPMOST : HWND_NOTOPMOST, where, SWP_NOACTIVATE | SWP_SHOWWINDOW);
            if (!chart.takeForeground(chart.cover, [&] { pump(0ms); })) continue;
            pumpFor(100ms);
            if (GetForegroundWindow() == chart.cover && coverAboveCard(chart) == aboveCard) return true;
        }
        return false;
    }
    bool hasStyle(DWORD bit) { return (GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE) & bit) != 0; }

    // A chart at `client` in front, a card shown beside it.
    bool showCardBeside(chartProgram& chart, const Rect& client) {
        if (!chart.chart || !chart.takeForeground(chart.chart, [&] { pump(0ms); })) return false;
        if (clientRectOnScreen(chart.chart) != client) return false;
        return cue(client) && presentationCommand(*control) && pumpUntil([&] { return cardShown(); }, 5000);
    }

    std::unique_ptr<standinControl> control = std::make_unique<standinControl>();
    std::vector<std::pair<std::string, json>> events;
    std::vector<readerTrayNotice> notices;
    bool noticeWorks = true;
    readerJobQuery systemJobQuery;
};


TEST_F(readerCardTest, theCardGoesBesideTheChartInFrontWithoutTakingTheFocus) {
    Rect work = primaryWorkArea();
    pixelSize bar = compactSize(a);
    Rect rightHalf{work.Left + int(work.width() / 2), work.Top + 40, work.Right, work.Bottom};
    Rect whole{work.Left + 10, work.Top + 40, work.Right - 10, work.Bottom - 10};
    Rect besideTheChart{work.Left + 10, work.Top + 10, work.Left + 430, work.Top + 810};
    struct placementCase {
        const char* name;
        int startShow;      // how the window waits: hidden, minimised or shown (at besideTheChart)
        Rect chart;
        Rect cueBounds;
        const char* rule;  // a card of its own: a dismissed one is not shown again
        std::optional<Rect> card;  // where the window goes; nothing when no hold begins
        bool revealed;      // shown as the mini bar rather than left where it was
    } cases[] = {
        {"hidden, chart on the right half: bottom-left", SW_HIDE, rightHalf, rightHalf, "blepharitis",
         Rect{work.Left, work.Bottom - bar.height, work.Left + bar.width, work.Bottom}, true},
        {"minimised, chart over the whole work area: bottom-right over it", SW_SHOWMINNOACTIVE, whole, whole,
         "dry-eye-disease", Rect{work.Right - bar.width, work.Bottom - bar.height, work.Right, work.Bottom}, true},
        {"visible: topmost in place", SW_SHOWNOACTIVATE, rightHalf, rightHalf, "macular-amd", besideTheChart, false},
        {"bounds one pixel off", SW_HIDE, rightHalf, Rect{rightHalf.Left, rightHalf.Top, rightHalf.Right + 1, rightHalf.Bottom},
         "blepharitis", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startShow == SW_SHOWNOACTIVATE) {
            enterFull(a);
            ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
            setWindowPos(a.hwnd, HWND_NOTOPMOST, besideTheChart, SWP_NOACTIVATE);
        } else {
            ShowWindow(a.hwnd, c.startShow);
        }
        chartProgram chart(c.chart);
        ASSERT_TRUE(chart.chart);
        ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
        ASSERT_EQ(clientRectOnScreen(chart.chart), c.chart);
        std::int64_t serial = a.reader->cardHold.serial;
        ASSERT_TRUE(cue(c.cueBounds, {c.rule}));
        if (!c.card) {
            ASSERT_TRUE(pumpUntil([&] { return a.reader->cue.has_value(); }, 5000));
            EXPECT_FALSE(presentationCommand(*control, 1000)) << "a hold began for another window";
            EXPECT_EQ(a.reader->cardHold.serial, serial);
            EXPECT_FALSE(IsWindowVisible(a.hwnd));
            continue;
        }
        auto command = presentationCommand(*control);
        ASSERT_TRUE(command);
        EXPECT_EQ((*command)["serial"], serial + 1);
        EXPECT_EQ((*command)["held"], true);
        ASSERT_TRUE(pumpUntil([&] { return cardShown(); }, 5000));
        EXPECT_EQ(windowRect(a.hwnd), *c.card);
        EXPECT_TRUE(hasStyle(WS_EX_TOPMOST));
        EXPECT_EQ(hasStyle(WS_EX_NOACTIVATE), c.revealed);
        EXPECT_EQ(a.compact, c.revealed);
        EXPECT_EQ(GetForegroundWindow(), chart.chart) << "the card took the foreground";
        EXPECT_TRUE(published("reader:holding", {{"epoch", 5}, {"held", true}}));
        EXPECT_EQ(pageToldMode("compact"), c.revealed);
        // Done with this card: the user dismisses it, the window goes back to the tray.
        ASSERT_TRUE(dismiss());
        auto release = presentationCommand(*control);
        ASSERT_TRUE(release);
        EXPECT_EQ((*release)["held"], false);
        EXPECT_EQ((*release)["serial"], serial + 2);
        ASSERT_TRUE(pumpUntil([&] { return !a.reader->cardHold.blocks(); }, 5000));
        EXPECT_EQ(IsWindowVisible(a.hwnd) != FALSE, !c.revealed) << "a revealed card stays after its cue was gone";
        EXPECT_FALSE(hasStyle(WS_EX_NOACTIVATE));
        events.clear();
        view->scripts.clear();
    }
}


void sendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (auto [key, up] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void pressReviewShortcut() {
    sendKeys({{VK_CONTROL, false}, {VK_SHIFT, false}, {'R', false}, {'R', true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
}

void clickAt(int x, int y) {
    INPUT in[3]{};
    int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
    in[0].type = INPUT_MOUSE;
    in[0].mi.dx = x * 65535 / w;
    in[0].mi.dy = y * 65535 / h;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1] = in[0];
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2] = in[0];
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, in, sizeof(INPUT));
}

// Saves the X screen as build/screenshots/<name>.png with ImageMagick, started as a Linux
// program (Wine gives no handle to wait on, so the file is awaited).
void saveScreenshot(const std::string& name) {
    std::string folder = testExeFolder();  // a drive letter, then the Unix path of build/win
    if (folder.size() < 2 || folder[1] != ':') return;
    std::string unix = folder.substr(2);
    std::ranges::replace(unix, '\\', '/');
    std::string shots = unix.substr(0, unix.find_last_of('/')) + "/screenshots";
    std::string file = shots + "/" + name + ".png";
    std::wstring windowsFile = wide(folder.substr(0, 2) + file);
    DeleteFileW(windowsFile.c_str());
    std::wstring command = wide(commandLine({"/bin/sh", "-c", "mkdir -p \"$1\" && import -window root \"$2.part.png\" && mv \"$2.part.png\" \"$2\"",
                                             "screenshot", shots, file}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/sh", command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return;
    ownedHandle process(pi.hProcess), thread(pi.hThread);
    for (auto until = GetTickCount64() + 10000; GetTickCount64() < until; Sleep(50))
        if (GetFileAttributesW(windowsFile.c_str()) != INVALID_FILE_ATTRIBUTES) return;
}

Rect rightHalfOf(const Rect& work) { return {work.Left + int(work.width() / 2), work.Top + 40, work.Right, work.Bottom}; }

TEST_F(readerCardTest, aClickOnTheCardLeavesTheChartInFrontAndActivatingTheWindowTakesTheStyleOff) {
    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    pumpFor(200ms);
    saveScreenshot("reader-card-beside-chart");
    Rect card = windowRect(a.hwnd);
    clickAt(card.Left + int(card.width() / 2), card.Top + int(card.height() / 2));
    pumpFor(300ms);
    EXPECT_EQ(GetForegroundWindow(), chart.chart) << "the click activated the card";
    EXPECT_TRUE(readerCardAutoShown(a));
    EXPECT_TRUE(hasStyle(WS_EX_NOACTIVATE));

    SetForegroundWindow(a.hwnd);
    ASSERT_TRUE(pumpUntil([&] { return GetForegroundWindow() == a.hwnd; }, 3000));
    EXPECT_FALSE(hasStyle(WS_EX_NOACTIVATE));
    EXPECT_FALSE(readerCardAutoShown(a));
    EXPECT_TRUE(a.reader->cardHold.held()) << "activation alone gives up the card";
}

TEST_F(readerCardTest, theWindowMakesWayForTheChartItOverlapsByOnePixel) {
    Rect chartArea{800, 200, 1400, 900};
    chartProgram chart(chartArea);
    ASSERT_TRUE(chart.chart);
    struct overlapCase {
        const char* name;
        int overlap;                  // pixels of the window inside the chart's client area
        std::optional<bool> inJob;    // the job question's answer for the chart's process
        bool yields;
    } cases[] = {
        {"touching edges", 0, false, false},
        {"1 px overlap, the chart of the worker's job", 1, true, false},
        {"1 px overlap, job question unanswered", 1, std::nullopt, false},
        {"1 px overlap", 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readerProcessInJob = [&c](const readerProcess&, DWORD) { return c.inJob; };
        ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
        setWindowPos(a.hwnd, nullptr, Rect{chartArea.Left - 400 + c.overlap, 300, chartArea.Left + c.overlap, 700},
                     SWP_NOACTIVATE | SWP_NOZORDER);
        ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
        ASSERT_TRUE(IsWindowVisible(a.hwnd) && !IsIconic(a.hwnd));
        readerTick(a);
        pumpFor(50ms);
        EXPECT_EQ(IsIconic(a.hwnd) != FALSE, c.yields);
    }
    // The system's answer: the stand-in chart is no process of the worker's job.
    readerProcessInJob = systemJobQuery;
    ShowWindow(a.hwnd, SW_RESTORE);
    setWindowPos(a.hwnd, nullptr, Rect{chartArea.Left - 399, 300, chartArea.Left + 1, 700}, SWP_NOZORDER);
    ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
    readerTick(a);
    EXPECT_TRUE(IsIconic(a.hwnd));
}

TEST_F(readerCardTest, aHeldCardCoveredByAWindowAboveItIsGivenUp) {
    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    Rect card = windowRect(a.hwnd);
    Rect cover{card.Left, card.Top - 10, card.Right + 10, card.Bottom};
    std::int64_t serial = a.reader->cardHold.serial;

    // Below the card, the covering window hides nothing.
    ASSERT_TRUE(placeCover(chart, cover, false));
    readerTick(a);
    pumpFor(50ms);
    EXPECT_FALSE(IsIconic(a.hwnd));
    EXPECT_TRUE(a.reader->cardHold.held());

    events.clear();
    ASSERT_TRUE(placeCover(chart, cover, true));
    readerTick(a);
    EXPECT_TRUE(IsIconic(a.hwnd));
    auto release = presentationCommand(*control);
    ASSERT_TRUE(release);
    EXPECT_EQ((*release)["serial"], serial + 1);
    EXPECT_EQ((*release)["held"], false);
    EXPECT_TRUE(published("reader:holding", {{"epoch", 5}, {"held", false}}));
}

TEST_F(readerCardTest, theBalloonAnnouncesEachCardOnce) {
    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    auto balloons = [&] { return std::ranges::count_if(notices, [](auto& n) { return !n.title.empty(); }); };

    readerFallbackForSource(a, chartArea);
    readerFallbackForSource(a, chartArea);
    ASSERT_EQ(balloons(), 1);
    EXPECT_EQ(notices[0].tooltip, "Pellora \xE2\x80\x94 recommendation available");
    EXPECT_EQ(notices[0].title, "Pellora recommendation");
    EXPECT_EQ(notices[0].text, "A recommendation is available. Press Ctrl+Shift+R while viewing the chart to review.");
    EXPECT_TRUE(a.reader->trayBalloon);
    readerFallbackForSource(a, Rect{chartArea.Left, chartArea.Top, chartArea.Right - 1, chartArea.Bottom});
    EXPECT_EQ(balloons(), 1) << "announced for a chart that is not in front";

    // Another card is announced again; a failed balloon leaves the last one announced.
    ASSERT_TRUE(dismiss());
    ASSERT_EQ(notices.back().title, "") << "the balloon stayed after its card was gone";
    EXPECT_EQ(notices.back().tooltip, "Pellora");
    std::string first = a.reader->fallbackNotice;
    ASSERT_TRUE(pumpUntil([&] { return !a.reader->cardHold.blocks(); }, 5000));
    ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
    ASSERT_TRUE(cue(chartArea, {"dry-eye-disease"}));
    ASSERT_TRUE(pumpUntil([&] { return cardShown(); }, 5000));
    noticeWorks = false;
    readerFallbackForSource(a, chartArea);
    EXPECT_EQ(a.reader->fallbackNotice, first);
    EXPECT_FALSE(a.reader->trayBalloon);
    noticeWorks = true;
    readerFallbackForSource(a, chartArea);
    EXPECT_EQ(balloons(), 3);
    EXPECT_NE(a.reader->fallbackNotice, first);
}

TEST_F(readerCardTest, theReviewOpensTheFullPanelFromTheShortcutTheTrayAndTheBalloon) {
    ASSERT_TRUE(RegisterHotKey(a.hwnd, readerReviewHotkeyID, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'R'));
    auto menuItemGreyed = [&] {
        HMENU menu = buildTrayMenu(a, startupSetting{});
        UINT state = GetMenuState(menu, trayShowRecommendation, MF_BYCOMMAND);
        DestroyMenu(menu);
        return (state & MF_GRAYED) != 0;
    };
    // Without a recommendation on offer nothing happens.
    offerReaderReview(a);
    EXPECT_TRUE(menuItemGreyed());
    pressReviewShortcut();
    pumpFor(300ms);
    EXPECT_FALSE(IsWindowVisible(a.hwnd));

    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    offerReaderReview(a);
    EXPECT_FALSE(menuItemGreyed());
    dropReaderReviewOffer(a);

    struct reviewCase {
        const char* name;
        std::function<void()> ask;
    } cases[] = {
        {"Ctrl+Shift+R", pressReviewShortcut},
        {"tray item 1009", [&] {
             offerReaderReview(a);
             PostMessageW(a.hwnd, WM_COMMAND, trayShowRecommendation, 0);
         }},
        {"balloon click", [&] { PostMessageW(a.hwnd, WM_APP_TRAY, 0, NIN_BALLOONUSERCLICK); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->scripts.clear();
        c.ask();
        ASSERT_TRUE(pumpUntil([&] { return !a.compact && IsWindowVisible(a.hwnd); }, 5000));
        EXPECT_TRUE(pageToldMode("full"));
        EXPECT_FALSE(hasStyle(WS_EX_NOACTIVATE));
        // Back to the tray, in the mini bar, for the next way in.
        enterCompact(a);
        hideToTray(a);
        ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
    }
}

TEST_F(readerCardTest, anEnrollmentFromTheCardHandsItOverWithTheNextSelectionNumberAndOpensThePanel) {
    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(chart.chart);
    const std::pair<const char*, int> cards[] = {{"blepharitis", 1}, {"dry-eye-disease", 2}};
    for (auto [rule, selection] : cards) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(chart.takeForeground(chart.chart, [&] { pump(0ms); }));
        std::int64_t serial = a.reader->cardHold.serial;
        ASSERT_TRUE(cue(chartArea, {rule}));
        ASSERT_TRUE(presentationCommand(*control));
        ASSERT_TRUE(pumpUntil([&] { return cardShown(); }, 5000));
        auto shown = *a.reader->visibleGesture();
        json gesture = {{"recommendationId", shown.RecommendationID}, {"epoch", 5}, {"practiceId", 77}};
        events.clear();
        view->scripts.clear();
        onMessage(a, json{{"id", 94}, {"method", "plReaderReview"}, {"params", {gesture}}}.dump());
        EXPECT_NE(std::ranges::find(view->scripts, resolveExpression(94, json{{"accepted", true}})), view->scripts.end());
        EXPECT_TRUE(published("reader:acknowledged", gesture));
        auto handed = std::ranges::find_if(events, [](auto& e) { return e.first == "reader:enroll"; });
        ASSERT_NE(handed, events.end()) << "no enrollment reached the page";
        EXPECT_EQ(handed->second.value("selectionId", 0), selection);
        EXPECT_EQ(handed->second.value("recommendationId", ""), shown.RecommendationID);
        EXPECT_EQ(handed->second["ruleIds"], json::array({rule}));
        EXPECT_FALSE(a.compact);
        EXPECT_TRUE(IsWindowVisible(a.hwnd));
        EXPECT_TRUE(pageToldMode("full"));
        auto release = presentationCommand(*control);
        ASSERT_TRUE(release);
        EXPECT_EQ((*release)["held"], false);
        EXPECT_EQ((*release)["serial"], serial + 2);
        ASSERT_TRUE(pumpUntil([&] { return !a.reader->cardHold.blocks(); }, 5000));
        // Back to the tray, in the mini bar, for the next card.
        enterCompact(a);
        hideToTray(a);
    }
}

// The page's height for the bar reaches the fit while the card is shown beside the chart.
TEST_F(readerCardTest, aBarTooTallBesideTheChartCoversItWhileHeldAndOtherwiseMakesWayUntilTheChartIsSeenAgain) {
    Rect work = primaryWorkArea();
    // Room below the chart for the bar at its default height only.
    Rect chartArea{work.Left, work.Top + 40, work.Right, work.Bottom - 100};
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    auto barAt = [&](int height) { return Rect{work.Right - 440, work.Bottom - height, work.Right, work.Bottom}; };
    ASSERT_EQ(windowRect(a.hwnd), barAt(92));
    auto fit = [&](int height) { onMessage(a, json{{"id", 95}, {"method", "plFitCompact"}, {"params", {1, height}}}.dump()); };

    // Held, the taller bar goes over the chart rather than nowhere.
    fit(200);
    EXPECT_EQ(windowRect(a.hwnd), barAt(200));
    EXPECT_TRUE(cardShown());
    fit(92);
    EXPECT_EQ(windowRect(a.hwnd), barAt(92));

    // Once the hold is given up, a bar that no longer fits makes way, and the balloon tells of the card.
    const std::string card = a.reader->recommendations.visible()->Cue.RecommendationID;
    std::int64_t serial = a.reader->cardHold.serial;
    releaseReaderCardHold(a);
    ASSERT_TRUE(presentationCommand(*control));
    ASSERT_TRUE(pumpUntil([&] { return !a.reader->cardHold.blocks(); }, 5000));
    ASSERT_TRUE(readerCardAutoShown(a));
    fit(200);
    EXPECT_TRUE(IsIconic(a.hwnd));
    EXPECT_FALSE(readerCardAutoShown(a));
    EXPECT_EQ(a.reader->yieldRecovery.cardID, card);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().title, "Pellora recommendation");
    EXPECT_EQ(GetForegroundWindow(), chart.chart);

    // The worker reports the chart again: the card that made way is offered again.
    ASSERT_TRUE(cue(chartArea));
    auto ask = presentationCommand(*control);
    ASSERT_TRUE(ask);
    EXPECT_EQ((*ask)["held"], true);
    EXPECT_EQ((*ask)["serial"], serial + 2);
    EXPECT_TRUE(pumpUntil([&] { return cardShown(); }, 5000));
}

TEST_F(readerCardTest, aWorkerStopWithACardHeldHidesItAndTheNextWorkerIsAskedAgain) {
    Rect chartArea = rightHalfOf(primaryWorkArea());
    chartProgram chart(chartArea);
    ASSERT_TRUE(showCardBeside(chart, chartArea));
    std::int64_t serial = a.reader->cardHold.serial;
    events.clear();
    ASSERT_TRUE(control->tell("exit 3"));
    ASSERT_TRUE(pumpUntil([&] { return a.reader->process == nullptr; }));
    EXPECT_FALSE(IsWindowVisible(a.hwnd));
    EXPECT_TRUE(published("reader:holding", {{"epoch", 5}, {"held", false}}));

    control = std::make_unique<standinControl>();
    a.reader->warmup.clearRetry();
    ASSERT_TRUE(startWorker(*control));
    auto ask = presentationCommand(*control);
    ASSERT_TRUE(ask);
    EXPECT_EQ((*ask)["serial"], serial + 1);
    EXPECT_EQ((*ask)["held"], true);
}

}  // namespace
