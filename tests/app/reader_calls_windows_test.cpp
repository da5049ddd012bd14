#include "reader_calls_windows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "build_settings.h"
#include "files.h"
#include "hostcalls_windows.h"
#include "reader_hooks_windows.h"
#include "reader_standin_control.h"
#include "reader_test_host.h"
#include "reader_windows.h"
#include "recording_view.h"
#include "shell_window_fixture.h"
#include "startup_windows.h"
#include "tray_windows.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A schema 1 configuration as the page sends it, fetched a moment ago.
json readyConfig(std::int64_t epoch) {
    // The fetch time lies one second in the past, so the configuration is recent without being
    // dated ahead of the clock.
    return {{"schemaVersion", 1},
            {"ruleVersion", "extension-available-0.9.4"},
            {"status", "ready"},
            {"practiceId", 77},
            {"epoch", epoch},
            {"fetchedAt", rfc3339(std::chrono::system_clock::now() - 1s)},
            {"effectiveRules", {{{"id", "blepharitis"}, {"eligibleProductIds", {11, 12}}}}}};
}

// A staging reader host over the test bundle, held by a real application object whose page
// is a recording view: the calls arrive as web messages and leave as answer scripts.
class readerCallTest : public pageWindowTest {
protected:
    // The local directory is set before the settings are derived, and publish is replaced before
    // the settings are moved into the host. Events then go through dispatchReader and show up
    // among the view's scripts.
    void SetUp() override {
        pageWindowTest::SetUp();
        a.dirs.Local = folder.file("local");
        readerHostSettings s = appReaderHostSettings(a, folder.file("reader"));
        s.publish = [this](std::string_view type, const json& payload) { dispatchReader(a, type, payload); };
        a.reader = std::make_shared<readerHost>(std::move(s));
    }

    // Sends the call and answers its value: the resolved value, or {"error": text}.
    json call(std::string_view method, const json& params = json::array()) {
        // A new number for each call keeps an earlier answer from being taken for this one.
        // Nothing is pumped here, so a call that answers later yields "no answer", and the test
        // can look again with answerTo(lastID).
        int id = ++lastID;
        onMessage(a, json{{"id", id}, {"method", method}, {"params", params}}.dump());
        return answerTo(id).value_or(json("no answer"));
    }

    std::optional<json> answerTo(int id) {
        // The comma after the number belongs to the prefix; without it, a search for call 1 would
        // also match call 12.
        const std::string prefix = "window.__plHost&&window.__plHost.resolve(" + std::to_string(id) + ",";
        for (const auto& script : view->scripts) {
            if (!script.starts_with(prefix)) continue;
            std::string value = script.substr(prefix.size());
            value.pop_back();  // the closing parenthesis
            // What is left reads "true,value" or "false,value", so the value starts at index 5 or
            // 6. For example, false,"invalid_epoch" becomes {"error": "invalid_epoch"}.
            bool ok = value.starts_with("true,");
            json v = json::parse(value.substr(ok ? 5 : 6));
            return ok ? v : json{{"error", v}};
        }
        return std::nullopt;
    }

    // The payloads of the page events of one type, in order.
    std::vector<json> events(std::string_view type) {
        // Dumping the type as JSON adds the quotes it has in the script. The length taken below
        // leaves out the prefix and the one closing parenthesis.
        const std::string prefix = "window.PelloraDesktop&&window.PelloraDesktop.dispatch(" + json(type).dump() + ",";
        std::vector<json> found;
        for (const auto& script : view->scripts) {
            if (!script.starts_with(prefix)) continue;
            found.push_back(json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
        }
        return found;
    }

    // Tests the condition before the clock, so one that already holds succeeds without pumping,
    // and one that comes true during the last pump still counts.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump(20ms);
        }
        return true;
    }

    // Waits for a worker other than `before`, served by `worker`'s control channel, and has
    // it behave until it is ready.
    bool readyWorker(standinControl& worker, const std::shared_ptr<readerProcess>& before = nullptr) {
        if (!pumpUntil([&] { return a.reader->process && a.reader->process != before; })) return false;
        if (!worker.hello() || !worker.order("behave")) return false;
        return pumpUntil([&] { return a.reader->process && a.reader->process->ready; });
    }

    // The next command the worker read, decoded.
    static json heard(standinControl& worker) {
        auto line = worker.stdinLine();
        return line ? json::parse(*line) : json("nothing");
    }

    // The codes of the reader diagnostics in the log, from byte `from` on.
    std::vector<std::string> diagnostics(std::size_t from) {
        std::string text = readWholeFile(a.log->path()).value_or("");
        std::vector<std::string> codes;
        const std::string marker = "reader lifecycle reason=";
        for (auto at = text.find(marker, from); at != std::string::npos; at = text.find(marker, at + 1)) {
            auto start = at + marker.size();
            codes.push_back(text.substr(start, text.find_first_of("\r\n", start) - start));
        }
        return codes;
    }
    std::size_t logSize() { return readWholeFile(a.log->path()).value_or("").size(); }

    // Number of the latest call, kept so that a late answer can still be found.
    int lastID = 0;
};

TEST_F(readerCallTest, argumentsAreCheckedAndRefusalsAreAnswers) {
    const json notAccepted = {{"accepted", false}};
    struct callCase {
        const char* method;
        json params;
        json answer;
    };
    // The rows share one host and run in order. Revoking to 1 succeeds once and is then refused,
    // because the epoch is already 1; the largest epoch comes last among the revocations, since
    // nothing above it is accepted. A braced list such as {0} is the array [0], a call with one
    // argument.
    const callCase cases[] = {
        {"plReaderConfigure", json::array(), {{"error", "invalid_configuration"}}},
        {"plReaderConfigure", {json::object(), json::object()}, {{"error", "invalid_configuration"}}},
        {"plReaderConfigure", {{{"schemaVersion", 3}}}, {{"accepted", false}, {"status", "unavailable"}, {"epoch", 0}}},
        {"plReaderRevoke", json::array(), {{"error", "invalid_epoch"}}},
        {"plReaderRevoke", {"1"}, {{"error", "invalid_epoch"}}},
        {"plReaderRevoke", {0}, {{"error", "invalid_epoch"}}},
        {"plReaderRevoke", {1}, {{"accepted", true}, {"epoch", 1}}},
        {"plReaderRevoke", {1}, {{"error", "invalid_epoch"}}},
        {"plReaderRevoke", {9007199254740992LL}, {{"error", "invalid_epoch"}}},
        {"plReaderRevoke", {9007199254740991LL}, {{"accepted", true}, {"epoch", 9007199254740991LL}}},
        {"plReaderPause", json::array(), {{"error", "invalid_pause"}}},
        {"plReaderPause", {nullptr}, {{"error", "invalid_pause"}}},
        {"plReaderPause", {"true"}, {{"error", "invalid_pause"}}},
        {"plSetStartOnLogin", {1}, {{"error", "invalid_preference"}}},
        {"plSetStartOnLogin", {true}, {{"enabled", false}, {"available", false}}},
        {"plReaderDismiss", json::array(), notAccepted},
        {"plReaderDismiss", {json::object(), json::object()}, notAccepted},
        {"plReaderReview", {"not a gesture"}, notAccepted},
        {"plReaderReview", json::array(), notAccepted},
        {"plReaderNewChart", json::array(), notAccepted},
        {"plReaderNewChart", {{{"epoch", 1}, {"practiceId", 77}}}, notAccepted},
        {"plToggleReaderDebug", json::array(), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.method, c.params), c.answer) << c.method << " " << c.params.dump();
    }
    // The first state event still carries epoch 0, although the rows above go on to raise it.
    EXPECT_EQ(events("reader:state").front(), json({{"epoch", 0}, {"status", "unavailable"}, {"reason", "none"}, {"paused", false}}));
    // One event for two plSetStartOnLogin calls, with the same content as the answer to the valid
    // one.
    EXPECT_EQ(events("reader:startup"), std::vector<json>{json({{"enabled", false}, {"available", false}})});
    EXPECT_EQ(events("reader:debug-toggle"), std::vector<json>{json({{"open", true}})});
}

TEST_F(readerCallTest, anAcceptedConfigurationReachesTheWorkerAndANewChartIsEchoed) {
    // The answer only says "starting"; the worker becomes ready later, which is why the test pumps
    // until the status is "watching".
    EXPECT_EQ(call("plReaderConfigure", json::array({readyConfig(1)})), json({{"accepted", true}, {"status", "starting"}, {"epoch", 1}}));
    ASSERT_TRUE(pumpUntil([&] { return a.reader->status == "watching"; })) << "status " << a.reader->status;
    json info = call("plHostInfo")["reader"];
    EXPECT_EQ(info["status"], "watching");
    EXPECT_EQ(info["engineStatus"], "ready");

    json chart = call("plReaderNewChart", {{{"epoch", 1}, {"practiceId", 77}}});
    // Every ended scope used up a serial too (the configuration ended any earlier one).
    std::int64_t serial = a.reader->chart.serial;
    EXPECT_EQ(chart, json({{"accepted", true}, {"epoch", 1}, {"practiceId", 77}, {"serial", serial}}));
    // Acceptance does not make the chart active yet. That waits for the worker, and the latest
    // chart event then shows pending cleared.
    ASSERT_TRUE(pumpUntil([&] { return a.reader->chart.active; })) << "the worker echoes chart_reset";
    EXPECT_EQ(events("reader:chart").back(),
              json({{"epoch", 1}, {"practiceId", 77}, {"serial", serial}, {"active", true}, {"pending", false}, {"failed", false}}));
    // Epoch 2 does not match the configured epoch 1, so the gesture is refused even though the
    // practice is right.
    EXPECT_EQ(call("plReaderNewChart", {{{"epoch", 2}, {"practiceId", 77}}}), json({{"accepted", false}}));

    // Read before the pause, because afterwards the host no longer holds this worker.
    DWORD pid = a.reader->process->pid;
    EXPECT_EQ(call("plReaderPause", {true}), json({{"paused", true}}));
    EXPECT_EQ(events("reader:state").back()["status"], "paused");
    EXPECT_TRUE(processGone(pid, 5000)) << "pausing a configured reader replaces its worker";
    EXPECT_EQ(call("plReaderRevoke", {2}), json({{"accepted", true}, {"epoch", 2}}));
    EXPECT_EQ(events("reader:state").back()["status"], "signed_out");
}

TEST_F(readerCallTest, anotherConfigurationOrAPauseReplacesAReadyWorkerAndThePauseIsTheNextOnesFirstCommand) {
    standinControl first;
    EXPECT_EQ(call("plReaderConfigure", json::array({readyConfig(1)})), json({{"accepted", true}, {"status", "starting"}, {"epoch", 1}}));
    ASSERT_TRUE(readyWorker(first));
    ASSERT_TRUE(pumpUntil([&] { return a.reader->status == "watching"; }));
    auto replaced = a.reader->process;

    standinControl second;
    EXPECT_EQ(call("plReaderConfigure", json::array({readyConfig(2)})), json({{"accepted", true}, {"status", "starting"}, {"epoch", 2}}));
    EXPECT_TRUE(processGone(replaced->pid, 5000)) << "the worker of the first configuration stayed";
    ASSERT_TRUE(readyWorker(second, replaced));
    json configure = heard(second);
    EXPECT_EQ(configure.value("type", ""), "configure") << configure.dump();
    EXPECT_EQ(configure.value("epoch", 0), 2);
    replaced = a.reader->process;

    standinControl third;
    EXPECT_EQ(call("plReaderPause", {true}), json({{"paused", true}}));
    EXPECT_TRUE(processGone(replaced->pid, 5000)) << "pausing kept the configured worker";
    ASSERT_TRUE(readyWorker(third, replaced));
    EXPECT_EQ(heard(third), json({{"schemaVersion", 1}, {"type", "pause"}, {"paused", true}}));
    EXPECT_EQ(heard(third).value("type", ""), "configure");
}

TEST_F(readerCallTest, aRevocationWithoutAReadyConfigurationReachesTheReadyWorker) {
    standinControl worker;
    a.reader->start();
    ASSERT_TRUE(readyWorker(worker));
    auto p = a.reader->process;
    EXPECT_EQ(call("plReaderRevoke", {3}), json({{"accepted", true}, {"epoch", 3}}));
    EXPECT_EQ(heard(worker), json({{"schemaVersion", 1}, {"type", "revoke"}, {"epoch", 3}}));
    EXPECT_EQ(a.reader->process, p) << "the worker was replaced";
}

// Each diagnostic the host raises itself, written where it happens and nowhere else.
TEST_F(readerCallTest, eachHostDiagnosticIsWrittenAtItsPoint) {
    struct environmentOfTheCalls {
        std::string_view before = std::exchange(readerCallsEnvironment, "staging");
        ~environmentOfTheCalls() { readerCallsEnvironment = before; }
    } staging;
    struct diagnosticCase {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> codes;
    };
    const std::vector<diagnosticCase> cases = {
        {"pause", [&] { call("plReaderPause", {true}); }, {"READER_PAUSE"}},
        {"resume", [&] { call("plReaderPause", {false}); }, {"READER_RESUME"}},
        {"refused configuration", [&] { call("plReaderConfigure", {{{"schemaVersion", 3}}}); }, {"READER_CONFIG_REJECT"}},
        {"accepted configuration", [&] { call("plReaderConfigure", json::array({readyConfig(1)})); }, {"READER_RECONFIGURE"}},
        {"catalog lease ended on the tick",
         [&] {
             a.reader->config.FetchedAt = rfc3339(std::chrono::system_clock::now() - 30min);
             readerTick(a);
         },
         {"READER_CATALOG_EXPIRY"}},
        {"revocation", [&] { call("plReaderRevoke", {2}); }, {"READER_REVOKE"}},
        {"review call", [&] { call("plReaderReview"); }, {"READER_REVIEW_RPC_REQUEST"}},
        {"close", [&] { closeReader(a); }, {"READER_CLOSE"}},
        {"review call without a reader", [&] { call("plReaderReview"); },
         {"READER_REVIEW_RPC_REQUEST", "READER_REVIEW_REJECT_STATUS"}},
    };
    for (const auto& c : cases) {
        std::size_t from = logSize();
        c.act();
        EXPECT_EQ(diagnostics(from), c.codes) << c.name;
    }
}

TEST_F(readerCallTest, aSavedTraceIsAnsweredFromTheMainThreadWithItsFile) {
    std::string answered = call("plReaderSaveTrace").dump();
    EXPECT_EQ(answered, "\"no answer\"") << "the save runs on a task of its own";
    std::optional<json> saved;
    // The lambda stores the answer as it polls, so the value that ended the wait is the one
    // checked below.
    ASSERT_TRUE(pumpUntil([&] { return (saved = answerTo(lastID)).has_value(); }));
    ASSERT_TRUE(saved->contains("file")) << saved->dump();
    EXPECT_EQ((*saved)["saved"], true);
    // A trace without records is still saved as a file.
    EXPECT_EQ((*saved)["records"], 0);
    std::string file = (*saved)["file"];
    // The answer holds a bare file name, eight digits and six digits with no directory, so the
    // path has to be rebuilt from the local directory to read it.
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(reader-trace-\d{8}-\d{6}\.jsonl)"))) << file;
    EXPECT_TRUE(readWholeFile(a.dirs.Local + "\\logs\\" + file).has_value());
}

TEST_F(readerCallTest, afterTheReaderIsClosedEveryCallIsUnavailable) {
    closeReader(a);
    for (std::string_view method : {"plReaderConfigure", "plReaderRevoke", "plReaderPause", "plReaderDismiss", "plReaderReview",
                                    "plReaderNewChart", "plReaderSaveTrace", "plSetStartOnLogin", "plToggleReaderDebug"}) {
        // The same argument goes to all nine methods. While a reader is held, true is a valid
        // preference for plSetStartOnLogin; here it gets the same error as the rest.
        EXPECT_EQ(call(method, {true}), json({{"error", "reader_unavailable"}})) << method;
    }
    // plHostInfo still answers without a reader and reports both statuses as unavailable.
    json info = call("plHostInfo")["reader"];
    EXPECT_EQ(info["status"], "unavailable");
    EXPECT_EQ(info["engineStatus"], "unavailable");
    EXPECT_EQ(events("reader:debug-toggle"), std::vector<json>{});
}

// Finds the item by command id, not by position. The buffer starts zeroed, so an id that is not in
// the menu gives an empty text; a label is cut after 127 characters.
std::string menuText(HMENU menu, UINT id) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, id, text, 128, MF_BYCOMMAND);
    return narrow(text);
}

TEST_F(readerCallTest, theTrayPausesAndResumesTheReader) {
    // The second pass relies on the pause left by the first. The label is read before the command
    // runs, so it names what the command is about to do.
    for (bool pausing : {true, false}) {
        HMENU menu = buildTrayMenu(a, {});
        EXPECT_EQ(menuText(menu, trayPause), pausing ? "Pause recommendations" : "Resume recommendations");
        DestroyMenu(menu);
        onTrayCommand(a, trayPause);
        EXPECT_EQ(a.reader->paused, pausing);
        // Resuming leads to "signed_out" because this test never sends a configuration.
        EXPECT_EQ(events("reader:state").back()["status"], pausing ? "paused" : "signed_out");
    }
}

TEST_F(readerCallTest, hotkeysComeWithTheEmbeddedPageAndGoWithTheReader) {
    registerReaderHotkeys(a);
    json info = call("plHostInfo")["reader"];
    EXPECT_EQ(info["debugShortcutRegistered"], true);
    EXPECT_EQ(info["reviewShortcutRegistered"], true);
    // SendMessageW returns only after the window procedure has handled the hotkey, so the event
    // can be checked without pumping.
    SendMessageW(a.hwnd, WM_HOTKEY, readerDebugHotkeyID, 0);
    EXPECT_EQ(events("reader:debug-toggle"), std::vector<json>{json({{"open", true}})});
    closeReader(a);
    EXPECT_FALSE(a.readerShortcut);
    // Released: the same keys can be registered again.
    for (UINT key : {UINT(VK_OEM_PERIOD), UINT('R')}) {
        // RegisterHotKey fails for a combination that is still registered, so success shows it was
        // released. Id 1 serves both keys, hence the unregistering before the next pass.
        EXPECT_TRUE(RegisterHotKey(a.hwnd, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, key)) << key;
        UnregisterHotKey(a.hwnd, 1);
    }
}

// The toggle needs an embedded page, not a ready one: while the page still loads the flag
// flips and the window is shown; the event itself reaches only a ready page.
TEST_F(readerCallTest, theDebugToggleNeedsAnEmbeddedPageOnly) {
    struct pageCase {
        const char* name;
        bool embedded;
        bool ready;
        bool toggles;
        bool published;
    } cases[] = {
        {"embedded and ready", true, true, true, true},
        {"embedded, still loading", true, false, true, false},
        {"not embedded", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a.chromium = c.embedded ? view : nullptr;
        a.visibility.ready = c.ready;
        a.readerDebug = false;
        ShowWindow(a.hwnd, SW_HIDE);
        view->scripts.clear();
        SendMessageW(a.hwnd, WM_HOTKEY, readerDebugHotkeyID, 0);
        EXPECT_EQ(a.readerDebug, c.toggles);
        EXPECT_EQ(IsWindowVisible(a.hwnd) != FALSE, c.toggles);
        EXPECT_EQ(events("reader:debug-toggle"), c.published ? std::vector<json>{json({{"open", true}})} : std::vector<json>{});
    }
    a.chromium = view;
    a.visibility.ready = true;
}

TEST_F(readerCallTest, theDemoBuildHoldsAReaderThatNeverLaunches) {
    if (std::string_view(buildEnvironment) != "demo") GTEST_SKIP() << "a demo build's rule";
    // Replaces the fixture's own host, so that the one examined is the one initReader creates.
    closeReader(a);
    initReader(a);
    ASSERT_TRUE(a.reader);
    pump(500ms);  // five ticks
    EXPECT_FALSE(a.reader->process);
    EXPECT_FALSE(a.reader->warmup.verifying);
    json info = call("plHostInfo")["reader"];
    EXPECT_EQ(info["status"], "signed_out");
    EXPECT_EQ(info["engineStatus"], "unavailable");
}

}  // namespace
