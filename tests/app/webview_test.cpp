#include "webview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <thread>

#include "base64.h"
#include "fake_devtools_pipe.h"

using nlohmann::json;

namespace {

// The test thread plays the main thread: posted work waits here until the test runs it.
class testParent final : public runtimeParent {
public:
    // May be called from another thread than the one that runs the work, hence the lock.
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    result<std::pair<std::int32_t, std::int32_t>> clientOrigin() override { return origin; }
    double browserScale() override { return scale; }
    // Runs the oldest piece of work and returns false if there is none. The work is moved out and
    // the lock released before the call, because it may post more work, and locking mu_ again on
    // the same thread would hang.
    bool runOne() {
        std::function<void()> fn;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) return false;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        return true;
    }
    // Position of the client area on the screen; tests change it to play a window that moves.
    std::pair<std::int32_t, std::int32_t> origin{100, 200};
    double scale = 1;

private:
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
};

// A browser that answers every command at once, except the methods the test holds back.
class scriptedBrowser {
public:
    scriptedBrowser() {
        thread_ = std::thread([this] { answerLoop(); });
    }
    ~scriptedBrowser() {
        stop_ = true;
        pipe->end();
        thread_.join();
    }
    void holdBack(const std::string& method) {
        std::lock_guard lock(mu_);
        held_.insert(method);
    }
    void release(const std::string& method) {
        std::lock_guard lock(mu_);
        held_.erase(method);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if ((*it)["method"] == method) {
                pipe->reply({{"id", (*it)["id"]}, {"result", json::object()}});
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Methods sent so far, in order, with their session when they have one.
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& m : pipe->sent())
            out.push_back(m["method"].get<std::string>() + (m.contains("sessionId") ? "@" + m["sessionId"].get<std::string>() : ""));
        return out;
    }
    std::vector<json> sentOf(const std::string& method) {
        std::vector<json> out;
        for (const auto& m : pipe->sent())
            if (m["method"] == method) out.push_back(m);
        return out;
    }
    // Whether every message sent so far has been answered or held back.
    bool caughtUp() { return answered_ == pipe->sent().size(); }
    void event(const std::string& method, const json& params, const std::string& session = "S1") {
        json m = {{"method", method}, {"params", params}};
        if (!session.empty()) m["sessionId"] = session;
        pipe->reply(m);
    }

    std::shared_ptr<fakeBrowserPipe> pipe = std::make_shared<fakeBrowserPipe>();

private:
    json answerFor(const json& m) {
        std::string method = m["method"];
        if (method == "Target.getTargets")
            return {{"targetInfos", {{{"type", "service_worker"}, {"targetId", "W0"}}, {{"type", "page"}, {"targetId", "T1"}}}}};
        if (method == "Target.attachToTarget") return {{"sessionId", "S1"}};
        if (method == "Browser.getWindowForTarget") return {{"windowId", 5}};
        if (method == "Page.addScriptToEvaluateOnNewDocument") return {{"identifier", std::to_string(m["id"].get<int>())}};
        return json::object();
    }
    void answerLoop() {
        while (!stop_) {
            if (!pipe->waitSent(answered_ + 1, std::chrono::milliseconds(20))) continue;
            auto sent = pipe->sent();
            for (std::size_t i = answered_; i < sent.size(); ++i) {
                const json& m = sent[i];
                {
                    std::lock_guard lock(mu_);
                    if (held_.contains(m["method"].get<std::string>())) waiting_.push_back(m);
                    else pipe->reply({{"id", m["id"]}, {"result", answerFor(m)}});
                }
                ++answered_;
            }
        }
    }

    std::mutex mu_;
    std::set<std::string> held_;
    std::vector<json> waiting_;
    std::atomic<std::size_t> answered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct viewFixture {
    scriptedBrowser browser;
    std::shared_ptr<testParent> parent = std::make_shared<testParent>();
    std::shared_ptr<devtoolsClient> client = std::make_shared<devtoolsClient>(std::make_unique<fakeTransport>(browser.pipe));
    std::vector<std::string> diagnostics;
    std::shared_ptr<runtimeEnvironment> env;
    std::shared_ptr<pageView> view;

    viewFixture() {
        client->start();
        runtimeEnvironment::options opts;
        // settingsTurnIntoTheGuardScriptAndAutofillStaysOff relies on this.
        opts.autofillOff = true;
        opts.diagnostic = [this](std::string_view text) { diagnostics.emplace_back(text); };
        env = std::make_shared<runtimeEnvironment>(client, opts);
        env->createController(parent, "http://pellora.localhost", [this](result<std::shared_ptr<pageView>> v) {
            // A failed ASSERT only leaves this callback; view then stays null, which the tests
            // check first.
            ASSERT_TRUE(v);
            view = *v;
        });
        // The view is handed over once its set-up calls are queued; the pipe writes them on
        // its own thread, so wait until the last one is out before tests count what was sent.
        EXPECT_TRUE(runUntil([&] { return view != nullptr && !browser.sentOf("Target.setAutoAttach").empty(); }));
    }
    // Closes the connection while the objects its callbacks refer to still exist.
    ~viewFixture() { client->close(); }

    // Runs posted work until the condition holds (or a few seconds have passed).
    template <class F>
    bool runUntil(F done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (!parent->runOne()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Runs posted work until the browser has been sent n messages and nothing moves any more:
    // every message answered (or held back), every answer and event handled, no work left.
    bool settle(std::size_t sent) {
        bool ok = runUntil([&] { return browser.pipe->sent().size() >= sent; });
        bool quiet = runUntil([&] {
            bool still = browser.caughtUp() && browser.pipe->drained();
            bool ran = false;
            while (parent->runOne()) ran = true;
            return still && !ran;
        });
        return ok && quiet;
    }
};

TEST(pageViewTest, setUpCompletesBeforeTheFirstNavigation) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    // Must come before addResourceFilter, or the browser would confirm the filter at once.
    f.browser.holdBack("Fetch.enable");
    f.view->setPermissionAnswer(permissionAnswer::deny);
    ASSERT_TRUE(f.view->addScriptToExecuteOnDocumentCreated("/* start-up */"));
    ASSERT_TRUE(f.view->addResourceFilter("http://pellora.localhost/*"));
    ASSERT_TRUE(f.view->navigate("http://pellora.localhost/index.html"));
    // Eight messages of the fixture's set-up and four from the calls above.
    f.settle(12);
    std::vector<std::string> expected = {
        "Target.getTargets",
        "Target.attachToTarget",
        "Browser.getWindowForTarget",
        "Page.enable@S1",
        "Runtime.enable@S1",
        "Runtime.addBinding@S1",
        "Page.addScriptToEvaluateOnNewDocument@S1",
        "Target.setAutoAttach@S1",
        "Browser.grantPermissions",
        "Page.addScriptToEvaluateOnNewDocument@S1",
        "Fetch.enable@S1",
        "Page.addScriptToEvaluateOnNewDocument@S1",
    };
    // The filter is not confirmed yet, so the page is not loaded yet.
    EXPECT_EQ(f.browser.methods(), expected);
    // Once the filter is confirmed, the thirteenth message may go out. Loading the page earlier
    // could let its first requests past the filter.
    f.browser.release("Fetch.enable");
    f.settle(13);
    expected.push_back("Page.navigate@S1");
    EXPECT_EQ(f.browser.methods(), expected);

    // The indexes below are positions in expected, counted from 0.
    auto sent = f.browser.pipe->sent();
    EXPECT_EQ(sent[1]["params"]["targetId"], "T1");
    // With flatten, messages of the session travel on the same connection and carry a sessionId.
    EXPECT_EQ(sent[1]["params"]["flatten"], true);
    EXPECT_EQ(sent[5]["params"]["name"], "__plWebMessage");
    EXPECT_EQ(sent[6]["params"]["source"], webMessageScript("http://pellora.localhost"));
    // The protocol rejects permissions that are not listed, so an empty list denies them all;
    // without an origin this holds for all origins.
    EXPECT_EQ(sent[8]["params"]["permissions"], json::array());
    EXPECT_FALSE(sent[8]["params"].contains("origin"));
    EXPECT_EQ(sent[9]["params"]["source"], "/* start-up */");
    EXPECT_EQ(sent[10]["params"]["patterns"], json::parse(R"([{"urlPattern":"http://pellora.localhost/*","requestStage":"Request"}])"));
    EXPECT_EQ(sent[12]["params"]["url"], "http://pellora.localhost/index.html");
}

// A paused request hangs in the browser until it is answered. Responses from the handler are
// fulfilled; a handler that sets none, or throws, leads to a failed request.
TEST(pageViewTest, everyPausedRequestIsAnswered) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    std::size_t before = f.browser.pipe->sent().size();
    f.view->onResourceRequested([&](resourceRequest& r) {
        std::string uri = *r.uri();
        if (uri.ends_with("/page.html"))
            r.setResponse(*f.env->createResourceResponse("<p>hi</p>", 200, "OK", "Content-Type: text/html\r\nCache-Control: no-store"));
        else if (uri.ends_with("/empty"))
            r.setResponse(*f.env->createResourceResponse(std::nullopt, 200, "OK", "Content-Type: text/plain"));
        else if (uri.ends_with("/throws"))
            throw std::runtime_error("handler failed");
        // anything else: no response
    });
    f.browser.event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", "http://pellora.localhost/page.html"}}}});
    f.browser.event("Fetch.requestPaused", {{"requestId", "r2"}, {"request", {{"url", "http://pellora.localhost/none"}}}});
    f.browser.event("Fetch.requestPaused", {{"requestId", "r3"}, {"request", {{"url", "http://pellora.localhost/throws"}}}});
    f.browser.event("Fetch.requestPaused", {{"requestId", "r4"}, {"request", {{"url", "http://pellora.localhost/empty"}}}});
    f.browser.event("Fetch.requestPaused", {{"requestId", "r5"}, {"request", {{"url", "http://pellora.localhost/favicon.ico"}}}});
    // Five paused requests need five answers: two fulfilled and three failed.
    ASSERT_TRUE(f.settle(before + 5));
    auto fulfilled = f.browser.sentOf("Fetch.fulfillRequest");
    auto failed = f.browser.sentOf("Fetch.failRequest");
    ASSERT_EQ(fulfilled.size(), 2u);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(fulfilled[0]["sessionId"], "S1");
    EXPECT_EQ(fulfilled[0]["params"]["requestId"], "r1");
    EXPECT_EQ(fulfilled[0]["params"]["responseCode"], 200);
    EXPECT_EQ(fulfilled[0]["params"]["responsePhrase"], "OK");
    // The protocol carries bodies as Base64.
    EXPECT_EQ(*base64Decode(fulfilled[0]["params"]["body"].get<std::string>()), "<p>hi</p>");
    EXPECT_EQ(fulfilled[0]["params"]["responseHeaders"],
              json::parse(R"([{"name":"Content-Type","value":"text/html"},{"name":"Cache-Control","value":"no-store"}])"));
    EXPECT_EQ(fulfilled[1]["params"]["requestId"], "r4");
    // A response created without a body must not have the field at all.
    EXPECT_FALSE(fulfilled[1]["params"].contains("body"));
    std::vector<std::string> failedIDs;
    for (const auto& m : failed) failedIDs.push_back(m["params"]["requestId"]);
    EXPECT_EQ(failedIDs, (std::vector<std::string>{"r2", "r3", "r5"}));
}

TEST(pageViewTest, workersAndFramesAreFilteredAndResumed) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    ASSERT_TRUE(f.view->addResourceFilter("http://pellora.localhost/*"));
    // Eight set-up messages and the Fetch.enable for the filter.
    f.settle(9);
    std::size_t before = f.browser.pipe->sent().size();
    // The worker is held by the browser until it is told to run.
    f.browser.event("Target.attachedToTarget", {{"sessionId", "W1"}, {"targetInfo", {{"type", "worker"}}}, {"waitingForDebugger", true}});
    ASSERT_TRUE(f.settle(before + 3));
    auto methods = f.browser.methods();
    std::vector<std::string> tail(methods.begin() + static_cast<long>(before), methods.end());
    // The order matters: the filter has to be in place before the worker resumes, or its first
    // requests could escape it. Setting auto-attach in between covers targets the worker itself
    // starts.
    EXPECT_EQ(tail, (std::vector<std::string>{"Fetch.enable@W1", "Target.setAutoAttach@W1", "Runtime.runIfWaitingForDebugger@W1"}));
    f.browser.event("Fetch.requestPaused", {{"requestId", "w"}, {"request", {{"url", "http://pellora.localhost/worker.js"}}}}, "W1");
    ASSERT_TRUE(f.settle(before + 4));
    auto answered = f.browser.sentOf("Fetch.failRequest");
    // No handler is registered, so the request fails, and the answer must go to the session it
    // came from.
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]["sessionId"], "W1");
}

TEST(pageViewTest, onlyThePagesOwnDocumentsTalkToTheShellAndHearFromIt) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    std::vector<std::string> messages;
    f.view->onWebMessage([&](const std::string& m) { messages.push_back(m); });
    // Announces a script context. isDefault is true for the page's own scripts and false for a
    // separate world inside the same frame.
    auto context = [&](int id, const char* origin, const char* frame, bool isDefault) {
        f.browser.event("Runtime.executionContextCreated",
                        {{"context", {{"id", id}, {"origin", origin}, {"auxData", {{"frameId", frame}, {"isDefault", isDefault}}}}}});
    };
    auto binding = [&](int contextID, const char* name, const char* payload) {
        f.browser.event("Runtime.bindingCalled", {{"name", name}, {"payload", payload}, {"executionContextId", contextID}});
    };
    // No document of the page yet: the script goes nowhere.
    std::size_t before = f.browser.pipe->sent().size();
    // The call succeeds although the script is dropped; the count of Runtime.evaluate further down
    // shows that it was not sent later either.
    ASSERT_TRUE(f.view->executeScript("early()"));
    // Context 1 is the page itself. Context 2 has a foreign origin and frame, and context 3 has
    // the right origin and frame but is not the default context.
    context(1, "http://pellora.localhost", "T1", true);
    context(2, "https://elsewhere.example", "F2", true);
    context(3, "http://pellora.localhost", "T1", false);
    binding(1, "__plWebMessage", "from the page");
    binding(2, "__plWebMessage", "from a foreign frame");
    binding(9, "__plWebMessage", "from an unknown context");
    binding(1, "otherBinding", "wrong binding");
    ASSERT_TRUE(f.runUntil([&] { return !messages.empty(); }));
    // That many messages were sent long ago; what counts is the extra wait, in which the three
    // wrong messages would arrive.
    f.settle(before);
    EXPECT_EQ(messages, (std::vector<std::string>{"from the page"}));

    ASSERT_TRUE(f.view->executeScript("answer()"));
    ASSERT_TRUE(f.settle(before + 1));
    auto evaluated = f.browser.sentOf("Runtime.evaluate");
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0]["params"]["expression"], "answer()");
    // The script names the page's context, so it cannot land in context 2 or 3.
    EXPECT_EQ(evaluated[0]["params"]["contextId"], 1);

    // The main frame went to another site: nothing of the shell's reaches it.
    f.browser.event("Runtime.executionContextDestroyed", {{"executionContextId", 1}});
    context(4, "https://elsewhere.example", "T1", true);
    f.settle(before + 1);
    // The main frame T1 now holds a foreign origin, and context 1 is gone.
    ASSERT_TRUE(f.view->executeScript("leak()"));
    f.settle(before + 1);
    EXPECT_EQ(f.browser.sentOf("Runtime.evaluate").size(), 1u);
}

TEST(pageViewTest, theBrowserWindowCoversTheClientAreaOrHidesOffScreen) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    std::size_t before = f.browser.pipe->sent().size();
    ASSERT_TRUE(f.view->Hide());
    ASSERT_TRUE(f.view->Resize(400, 700));
    // Sends nothing, because a hidden window does not follow its parent.
    ASSERT_TRUE(f.view->NotifyParentWindowPositionChanged());
    ASSERT_TRUE(f.view->Show());
    // Also sends nothing, as the view is already shown.
    ASSERT_TRUE(f.view->Show());
    f.parent->origin = {150, 260};
    ASSERT_TRUE(f.view->NotifyParentWindowPositionChanged());
    ASSERT_TRUE(f.view->Hide());
    // Five changes of bounds and one Page.bringToFront.
    ASSERT_TRUE(f.settle(before + 6));
    auto bounds = f.browser.sentOf("Browser.setWindowBounds");
    ASSERT_EQ(bounds.size(), 5u);
    // Hidden before the shell sized it: moved away at the size it was started with.
    EXPECT_EQ(bounds[0]["params"]["bounds"], json::parse(R"({"left":-32000,"top":-32000,"windowState":"normal"})"));
    // The first entry has no width and height, which at() would try to read.
    bounds.erase(bounds.begin());
    auto at = [&](std::size_t i) {
        const json& b = bounds[i]["params"]["bounds"];
        return std::to_string(b["left"].get<int>()) + "," + std::to_string(b["top"].get<int>()) + " " +
               std::to_string(b["width"].get<int>()) + "x" + std::to_string(b["height"].get<int>());
    };
    EXPECT_EQ(bounds[0]["params"]["windowId"], 5);
    EXPECT_EQ(at(0), "-32000,-32000 400x700");  // sized while still hidden
    EXPECT_EQ(at(1), "100,200 400x700");       // shown over the client area
    EXPECT_EQ(at(2), "150,260 400x700");       // the window moved
    EXPECT_EQ(at(3), "-32000,-32000 400x700"); // hidden again
    // Showing a hidden view brings it to the front once.
    EXPECT_EQ(f.browser.sentOf("Page.bringToFront").size(), 1u);

    // A browser that places windows in device-independent pixels, on a 150% screen.
    f.parent->scale = 1.5;
    ASSERT_TRUE(f.view->Show());
    // Showing again adds one change of bounds and one Page.bringToFront.
    ASSERT_TRUE(f.settle(before + 8));
    auto scaled = f.browser.sentOf("Browser.setWindowBounds").back()["params"]["bounds"];
    // Each value is divided by 1.5 and rounded: 150 gives 100, 260 gives 173, 400 gives 267 and
    // 700 gives 467.
    EXPECT_EQ(scaled, json::parse(R"({"left":100,"top":173,"width":267,"height":467,"windowState":"normal"})"));
}

TEST(pageViewTest, settingsTurnIntoTheGuardScriptAndAutofillStaysOff) {
    viewFixture f;
    ASSERT_TRUE(f.view);
    auto settings = f.view->settings();
    ASSERT_TRUE(settings);
    ASSERT_TRUE((*settings)->setZoomControlEnabled(false));
    ASSERT_TRUE((*settings)->setDevToolsEnabled(false));
    ASSERT_TRUE((*settings)->setBrowserAcceleratorKeysEnabled(false));
    ASSERT_NE((*settings)->autofill(), nullptr);
    // The environment was created with autofill off, so a request to turn it off succeeds and a
    // request to turn it on is refused.
    EXPECT_TRUE((*settings)->autofill()->setGeneralAutofillEnabled(false));
    EXPECT_FALSE((*settings)->autofill()->setPasswordAutosaveEnabled(true));
    ASSERT_TRUE(f.view->navigate("http://pellora.localhost/index.html"));
    // Eight set-up messages, the guard script and the navigation. The three settings do not cause
    // a script each.
    ASSERT_TRUE(f.settle(10));
    auto scripts = f.browser.sentOf("Page.addScriptToEvaluateOnNewDocument");
    // The first script is the one for web messages from the set-up, the second the guard script.
    ASSERT_EQ(scripts.size(), 2u);
    // contextMenus was not touched above and keeps its default, true.
    EXPECT_EQ(scripts[1]["params"]["source"], settingsScript({.devTools = false, .contextMenus = true, .zoom = false, .acceleratorKeys = false}));
}

TEST(headerEntriesTest, headerTextBecomesNameValuePairs) {
    EXPECT_EQ(*headerEntries("Content-Type: text/plain\r\nCache-Control: no-store"),
              json::parse(R"([{"name":"Content-Type","value":"text/plain"},{"name":"Cache-Control","value":"no-store"}])"));
    // No headers is a valid input and gives an empty list, unlike the malformed lines below.
    EXPECT_EQ(*headerEntries(""), json::array());
    EXPECT_FALSE(headerEntries("no colon here"));
    EXPECT_FALSE(headerEntries(": no name"));
}

}  // namespace
