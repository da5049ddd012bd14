/*
 * Runs a devtoolsClient against an in-memory pipe, with each test playing the browser. Calls go
 * out through the fake transport and land in the pipe as parsed messages; the test then feeds
 * bytes back, and the client's reader turns them into answers, events or malformed reports. Since
 * those callbacks run on another thread, results come back through promises, and lists shared with
 * a handler are guarded by a mutex. Handlers are registered before start(), so that no message can
 * arrive ahead of its handler.
 */
#include "devtools.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "fake_devtools_pipe.h"

using nlohmann::json;

namespace {

// The pipe is declared first because the client's initializer hands it to the transport. Both ends
// share ownership, so the test can still inspect the pipe after the client has closed its side.
struct clientFixture {
    std::shared_ptr<fakeBrowserPipe> pipe = std::make_shared<fakeBrowserPipe>();
    devtoolsClient client{std::make_unique<fakeTransport>(pipe)};
};

// A call's outcome, delivered on the reader thread.
struct outcome {
    // The promise must stay above the future, which is initialized from it. A promise takes one
    // value, so a call answered twice would throw from set_value.
    std::promise<result<json>> promise;
    std::future<result<json>> future = promise.get_future();
    // The callback captures this, so the outcome must stay in place and alive until the answer
    // arrives.
    devtoolsReply reply() {
        return [this](result<json> r) { promise.set_value(std::move(r)); };
    }
    result<json> get() {
        // The time limit turns a call that is never answered into an ordinary failure instead of a
        // hung test run.
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }
};

TEST(devtoolsClientTest, repliesReachTheirOwnCallsInWhateverOrderTheyArrive) {
    clientFixture f;
    f.client.start();
    outcome first, second, third;
    f.client.call("Browser.getVersion", json::object(), {}, first.reply());
    f.client.call("Page.navigate", {{"url", "http://x.localhost/"}}, "S1", second.reply());
    f.client.call("Runtime.evaluate", {{"expression", "1"}}, "S1", third.reply());
    // sent() returns only what has been written so far, so indexing it before all three messages
    // are in could run past its end.
    ASSERT_TRUE(f.pipe->waitSent(3));
    auto sent = f.pipe->sent();
    EXPECT_EQ(sent[0]["id"], 1);
    EXPECT_FALSE(sent[0].contains("sessionId"));
    EXPECT_EQ(sent[1]["id"], 2);
    EXPECT_EQ(sent[1]["sessionId"], "S1");
    EXPECT_EQ(sent[1]["params"]["url"], "http://x.localhost/");

    // The answers come back as 3, 2, 1, so matching them by arrival order instead of by id would
    // hand the first call's version to the third.
    f.pipe->reply({{"id", 3}, {"result", {{"value", 3}}}});
    f.pipe->reply({{"id", 2}, {"error", {{"code", -32000}, {"message", "Cannot navigate to invalid URL"}}}});
    f.pipe->reply({{"id", 1}, {"result", {{"product", "Chrome/1.2.3.4"}}}});
    auto r3 = third.get();
    auto r2 = second.get();
    auto r1 = first.get();
    ASSERT_TRUE(r3);
    EXPECT_EQ((*r3)["value"], 3);
    ASSERT_FALSE(r2);
    // The failure text is the method name joined to the browser's message; the numeric code does
    // not appear in it.
    EXPECT_EQ(r2.error().text, "Page.navigate: Cannot navigate to invalid URL");
    ASSERT_TRUE(r1);
    EXPECT_EQ((*r1)["product"], "Chrome/1.2.3.4");
}

TEST(devtoolsClientTest, messagesAreFoundWhateverPiecesThePipeDeliversThemIn) {
    const std::string a = json{{"id", 1}, {"result", {{"n", "first"}}}}.dump();
    const std::string b = json{{"id", 2}, {"result", {{"n", std::string(100000, 'x')}}}}.dump();
    // The separators are built as one-character strings because appending the literal "\0" would
    // add nothing: it reads as an empty C string.
    const std::string whole = a + std::string(1, '\0') + b + std::string(1, '\0');
    struct chunking {
        const char* name;
        std::vector<std::size_t> cuts;  // positions where the stream is split
    };
    // The message a is 31 bytes long, so its separator sits at offset 31. The fifth case cuts at
    // 30, 31, 32 and 33, which delivers 30 bytes, the closing brace, the NUL, the first byte of b
    // and then the rest. The last case leaves the final NUL to a read of its own.
    const chunking cases[] = {
        {"both in one read", {}},
        {"split inside the first", {5}},
        {"split right before a separator", {a.size()}},
        {"split right after a separator", {a.size() + 1}},
        {"one byte at a time around the separator", {a.size() - 1, a.size(), a.size() + 1, a.size() + 2}},
        {"the long one in many pieces", {a.size() + 1, a.size() + 70000, a.size() + 90000, whole.size() - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clientFixture f;
        f.client.start();
        outcome one, two;
        f.client.call("A.one", json::object(), {}, one.reply());
        f.client.call("A.two", json::object(), {}, two.reply());
        std::size_t at = 0;
        // The fake's read never joins two fed pieces, so each cut is a certain boundary between
        // reads. With no cuts the loop is skipped and the whole stream goes in as one piece.
        for (auto cut : c.cuts) {
            f.pipe->feed(whole.substr(at, cut - at));
            at = cut;
        }
        f.pipe->feed(whole.substr(at));
        auto r1 = one.get();
        auto r2 = two.get();
        ASSERT_TRUE(r1);
        ASSERT_TRUE(r2);
        EXPECT_EQ((*r1)["n"], "first");
        EXPECT_EQ((*r2)["n"].get<std::string>().size(), 100000u);
    }
}

TEST(devtoolsClientTest, eventsGoToTheirSessionsHandlerAndOthersToTheFallback) {
    clientFixture f;
    std::mutex mu;
    std::vector<std::string> seen;
    std::promise<void> all;
    auto record = [&](const std::string& who) {
        // The name is copied into the handler because the parameter it comes from is gone once
        // record returns; the rest is captured by reference and outlives the waiting below.
        return [&, who](const std::string& session, const std::string& method, const json& params) {
            std::lock_guard lock(mu);
            seen.push_back(who + " " + session + " " + method + " " + params.value("k", ""));
            if (seen.size() == 4) all.set_value();
        };
    };
    // The empty session name stands for events that carry no sessionId.
    f.client.onSessionEvents("", record("browser"));
    f.client.onSessionEvents("S1", record("page"));
    f.client.onOtherEvents(record("other"));
    f.client.start();
    f.pipe->reply({{"method", "Target.targetCreated"}, {"params", {{"k", "1"}}}});
    f.pipe->reply({{"method", "Fetch.requestPaused"}, {"sessionId", "S1"}, {"params", {{"k", "2"}}}});
    f.pipe->reply({{"method", "Runtime.bindingCalled"}, {"sessionId", "S2"}, {"params", {{"k", "3"}}}});
    f.pipe->reply({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}});
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The double space after "browser" is the empty session. The last event has no params, yet
    // params.value() throws on anything but an object, so the handler must still be given one.
    EXPECT_EQ(seen, (std::vector<std::string>{"browser  Target.targetCreated 1", "page S1 Fetch.requestPaused 2",
                                              "other S2 Runtime.bindingCalled 3", "page S1 Page.loadEventFired "}));
}

TEST(devtoolsClientTest, aClosingPipeFailsEveryPendingCallOnceAndLaterCallsAtOnce) {
    clientFixture f;
    std::promise<std::string> closedWith;
    int closedCount = 0;
    f.client.onClosed([&](const error& e) {
        ++closedCount;
        // A second close notice would throw here as well as raise the count.
        closedWith.set_value(e.text);
    });
    f.client.start();
    outcome a, b;
    f.client.call("Target.attachToTarget", json::object(), {}, a.reply());
    f.client.call("Page.enable", json::object(), "S1", b.reply());
    ASSERT_TRUE(f.pipe->waitSent(2));
    f.pipe->end();
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_FALSE(ra);
    ASSERT_FALSE(rb);
    EXPECT_EQ(ra.error().text, "Target.attachToTarget: the browser closed the DevTools pipe");
    EXPECT_EQ(rb.error().text, "Page.enable: the browser closed the DevTools pipe");
    // Waiting for the close handler first makes the checks of closed() and closedCount below
    // independent of thread timing.
    EXPECT_EQ(closedWith.get_future().get(), "the browser closed the DevTools pipe");
    EXPECT_TRUE(f.client.closed());

    outcome late;
    // A call made after the close is still answered through its callback, with the same reason,
    // and does not set off the close handler again.
    f.client.call("Runtime.evaluate", json::object(), "S1", late.reply());
    auto rl = late.get();
    ASSERT_FALSE(rl);
    EXPECT_EQ(rl.error().text, "Runtime.evaluate: the browser closed the DevTools pipe");
    EXPECT_EQ(closedCount, 1);
}

TEST(devtoolsClientTest, closingEndsTheBrowsersInputAndFailsWhatIsPending) {
    clientFixture f;
    f.client.start();
    outcome pending;
    f.client.call("Browser.getVersion", json::object(), {}, pending.reply());
    ASSERT_TRUE(f.pipe->waitSent(1));
    // The fake ends its output when its input closes, so this also brings the reader to the end of
    // the stream.
    f.client.close();
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(f.pipe->inputClosed());
}

TEST(devtoolsClientTest, malformedMessagesAreReportedAndTheStreamGoesOn) {
    clientFixture f;
    std::mutex mu;
    std::vector<std::string> malformed;
    // The text is copied into an owned string, so the list does not depend on how long the view
    // stays valid.
    f.client.onMalformed([&](std::string_view m) {
        std::lock_guard lock(mu);
        malformed.emplace_back(m);
    });
    f.client.start();
    outcome answer;
    f.client.call("A.b", json::object(), {}, answer.reply());
    // The three pieces are text that is not JSON, JSON that is not an object, and an object with
    // neither an id nor a method.
    f.pipe->feed(std::string("not json") + '\0' + "[1,2]" + '\0' + "{\"neither\":1}" + '\0');
    f.pipe->reply({{"id", 99}, {"result", json::object()}});  // nobody asked: ignored
    f.pipe->reply({{"id", 1}, {"result", {{"ok", true}}}});
    // Messages are handled in stream order, so once this last one is answered the earlier ones
    // have been dealt with and the list is complete.
    auto r = answer.get();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
    std::lock_guard lock(mu);
    EXPECT_EQ(malformed, (std::vector<std::string>{"not json", "[1,2]", "{\"neither\":1}"}));
}

}  // namespace
