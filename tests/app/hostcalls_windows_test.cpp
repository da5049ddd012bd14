#include "hostcalls_windows.h"

#include <gtest/gtest.h>

#include <functional>

#include "dpapi_windows.h"
#include "files.h"
#include "minibar_windows.h"
#include "recording_view.h"
#include "shell_window_fixture.h"

namespace {

using namespace std::chrono_literals;

class hostCallTest : public pageWindowTest {
protected:
    void prepare() override {
        std::filesystem::create_directories(fsPath(folder.file("secure")));
        a.store = secureStore(folder.file("secure"));
    }
    void SetUp() override {
        pageWindowTest::SetUp();
    }

    // The answers the page gets for one web message.
    std::vector<std::string> call(const std::string& message) {
        view->scripts.clear();
        view->probed.clear();
        onMessage(a, message);
        return view->scripts;
    }

    static std::string answer(int id, bool ok, const std::string& valueJSON) {
        return "window.__plHost&&window.__plHost.resolve(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
               valueJSON + ")";
    }

    std::string logText() { return readWholeFile(a.log->path()).value_or(""); }

};

TEST_F(hostCallTest, callsAreAnsweredOnceWithTheirValueOrErrorText) {
    struct callCase {
        const char* message;
        std::vector<std::string> answers;
    };
    const callCase cases[] = {
        {R"({"id":0,"method":"plMinimize","params":[]})", {}},
        {R"({"id":-2,"method":"plMinimize","params":[]})", {}},
        {R"({"id":"3","method":"plMinimize","params":[]})", {}},
        {"not json", {}},
        {R"({"id":4,"method":"plNoSuchCall","params":[]})", {answer(4, false, R"("unknown method")")}},
        {R"({"id":5,"method":"plhostinfo","params":[]})", {answer(5, false, R"("unknown method")")}},
        {R"({"id":6,"method":"plSetAlwaysOnTop","params":[]})", {answer(6, false, R"("missing parameter 0")")}},
        {R"({"id":7,"method":"plSetAlwaysOnTop","params":["yes"]})", {answer(7, false, R"("json: cannot decode string into bool")")}},
        {R"({"id":8,"method":"plSetAlwaysOnTop","params":[null]})", {answer(8, true, "false")}},
        {R"({"id":9,"method":"plFitCompact","params":[0.49]})", {answer(9, false, R"("invalid scale")")}},
        {R"({"id":10,"method":"plFitCompact","params":[1.5,421]})", {answer(10, false, R"("invalid height")")}},
        {R"({"id":11,"method":"plFitCompact","params":[1.5,420]})", {answer(11, true, "null")}},
        {R"({"id":12,"method":"plSetMode","params":["Full"]})", {answer(12, false, R"("unknown mode")")}},
        {R"({"id":13,"method":"plSetMode","params":["compact"]})", {answer(13, true, R"("compact")")}},
        {R"({"id":14,"method":"plSetMode","params":["full"]})", {answer(14, true, R"("full")")}},
        {R"({"id":15,"method":"plActivateWindow","params":[1]})", {answer(15, false, R"("invalid_activation")")}},
        {R"({"id":16,"method":"plOpenExternal","params":["http://pellora-health.example/"]})", {answer(16, false, R"("blocked")")}},
        {R"({"id":17,"method":"plOpenExternal","params":["tel:555123"]})", {answer(17, false, R"("blocked")")}},
        {R"({"id":18,"method":"plSecureDelete","params":["patient.name"]})", {answer(18, true, "null")}},
        {R"({"id":19,"method":"plSecureDelete","params":[]})", {answer(19, false, R"("missing parameter 0")")}},
        {R"({"id":20,"method":"plSecureSet","params":["auth.refreshToken"]})", {answer(20, false, R"("missing parameter 1")")}},
        {R"({"id":23,"method":"plHttp","params":["https://example.invalid/"]})", {answer(23, false, R"("json: cannot decode string into HTTPRequest")")}},
        {R"({"id":24,"method":"plReaderPause","params":[true]})", {answer(24, false, R"("reader_unavailable")")}},
        {R"({"id":25,"method":"plLog","params":[]})", {answer(25, true, "null")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(call(c.message), c.answers);
    }
    EXPECT_FALSE(IsWindowVisible(a.hwnd)) << "plActivateWindow with an argument showed the window";
    EXPECT_EQ(loadSettings(a.sPath).KeepOnTop, false);
}

TEST_F(hostCallTest, theSecureStoreKeepsTheTokenAndRefusesOtherKeys) {
    EXPECT_EQ(call(R"({"id":1,"method":"plSecureSet","params":["auth.refreshToken","r-1"]})"), (std::vector<std::string>{answer(1, true, "null")}));
    EXPECT_TRUE(std::filesystem::exists(fsPath(folder.file("secure\\auth_refreshToken.bin"))));
    EXPECT_EQ(call(R"({"id":2,"method":"plSecureGet","params":["auth.refreshToken"]})"), (std::vector<std::string>{answer(2, true, R"("r-1")")}));
    auto answers = call(R"({"id":3,"method":"plSecureSet","params":["patient.name","x"]})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("window.__plHost&&window.__plHost.resolve(3,false,\"")) << answers[0];
    EXPECT_EQ(call(R"({"id":4,"method":"plSecureDelete","params":["patient.name"]})"), (std::vector<std::string>{answer(4, true, "null")}));
}

TEST_F(hostCallTest, pageLogLinesKeepOnlyTheThreeLevels) {
    call(R"({"id":1,"method":"plLog","params":["warn","kept warning"]})");
    call(R"({"id":2,"method":"plLog","params":["debug","odd level"]})");
    call(R"({"id":3,"method":"plLog","params":[null,"no level"]})");
    call(R"({"id":4,"method":"plLog","params":["error"]})");
    std::string log = logText();
    EXPECT_NE(log.find("WARN  ui: kept warning"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  ui: odd level"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  ui: no level"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR ui:"), std::string::npos) << log;
}

TEST_F(hostCallTest, hostInfoDescribesTheShell) {
    auto answers = call(R"({"id":2,"method":"plHostInfo"})");
    ASSERT_EQ(answers.size(), 1u);
    const std::string prefix = "window.__plHost&&window.__plHost.resolve(2,true,";
    ASSERT_TRUE(answers[0].starts_with(prefix)) << answers[0];
    auto info = nlohmann::json::parse(answers[0].substr(prefix.size(), answers[0].size() - prefix.size() - 1));
    EXPECT_EQ(info["version"], "1.0.21");
    EXPECT_EQ(info["platform"], "windows");
    EXPECT_EQ(info["config"]["mode"], "mock");
    EXPECT_EQ(info["reader"]["status"], "unavailable");
    EXPECT_EQ(info["window"], nlohmann::json::parse(R"({"alwaysOnTop":true,"mode":"full","compactOnTop":true})"));
}

// plStartDrag, plEndDrag and plHideToTray answer before they act; the others after.
TEST_F(hostCallTest, threeCallsAnswerBeforeTheyAct) {
    enterCompact(a);
    ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
    pump(100ms);
    view->probe = [&] { return std::string(a.drag.active ? "dragging" : "still"); };
    call(R"({"id":1,"method":"plStartDrag"})");
    EXPECT_EQ(view->probed, (std::vector<std::string>{"still"}));
    EXPECT_TRUE(a.drag.active);
    call(R"({"id":2,"method":"plEndDrag"})");
    EXPECT_EQ(view->probed, (std::vector<std::string>{"dragging"}));
    EXPECT_FALSE(a.drag.active);

    view->probe = [&] { return std::string(IsWindowVisible(a.hwnd) && !IsIconic(a.hwnd) ? "shown" : "put away"); };
    call(R"({"id":3,"method":"plHideToTray"})");
    pump(100ms);
    EXPECT_EQ(view->probed, (std::vector<std::string>{"shown"}));
    EXPECT_TRUE(!IsWindowVisible(a.hwnd) || IsIconic(a.hwnd));

    ShowWindow(a.hwnd, SW_RESTORE);
    ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
    pump(100ms);
    call(R"({"id":4,"method":"plMinimize"})");
    EXPECT_EQ(view->probed, (std::vector<std::string>{"put away"}));
}

TEST_F(hostCallTest, pageEventsWaitForTheRuntimeToBeReady) {
    a.visibility.ready = false;
    dispatchReader(a, "reader:cue", nlohmann::json(nullptr));
    EXPECT_TRUE(view->scripts.empty());
    a.visibility.ready = true;
    dispatchReader(a, "reader:cue", nlohmann::json(nullptr));
    dispatchReader(a, "reader:holding", nlohmann::json(std::string("\xff")));  // no JSON text: nothing sent
    EXPECT_EQ(view->scripts, (std::vector<std::string>{R"(window.PelloraDesktop&&window.PelloraDesktop.dispatch("reader:cue",null))"}));
}

}  // namespace
