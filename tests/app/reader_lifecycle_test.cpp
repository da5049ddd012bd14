/*
 * Checks the rules that decide when the reader starts, times out, reports its state and shows
 * cues. The code under test is given the time as an argument, so no test sleeps. The warm-up tests
 * walk begin, failed, launched and update through their allowed orders. The card hold tests follow
 * one numbered request through its echo, its release and a worker stop, reading the outgoing
 * command after a change.
 */
#include "reader_lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reader_hold.h"

namespace {

using namespace std::chrono_literals;

const readerSteadyTime t0{std::chrono::hours(1)};

TEST(ReaderWarmup, RetrySpacing) {
    readerWarmupLifecycle life;
    EXPECT_EQ(life.status(), "unavailable");
    readerSteadyTime now = t0;
    ASSERT_TRUE(life.begin(now, false, "staging"));
    EXPECT_EQ(life.status(), "warming");
    EXPECT_FALSE(life.begin(now, false, "staging")) << "a start is under way";
    // Each pass fails the running start and begins the next one, so failed has a start to end in
    // the following pass. With failures at t0, t0+5s, t0+20s and t0+80s, the starts are allowed at
    // t0+5s, t0+20s, t0+80s and t0+140s, and refused 1 ms before each. The repeated 60s shows that
    // the spacing stops growing.
    for (auto wait : {5s, 15s, 60s, 60s}) {
        life.failed(now);
        EXPECT_EQ(life.status(), "unavailable");
        EXPECT_FALSE(life.begin(now + wait - 1ms, false, "staging")) << wait.count();
        now += wait;
        EXPECT_TRUE(life.begin(now, false, "staging")) << wait.count();
    }
    // Four failures in a row leave 3 here: the count stops at the longest spacing.
    EXPECT_EQ(life.failures, 3);

    // A launched process alone does not clear the failures; the engine's "ready" does, together
    // with the pending retry time.
    life.launched();
    EXPECT_EQ(life.status(), "warming");
    EXPECT_TRUE(life.update("ready"));
    EXPECT_EQ(life.failures, 0);
    EXPECT_FALSE(life.retryAt);
    life.failed(now);
    EXPECT_EQ(*life.retryAt, now + 5s) << "engine ready resets the spacing";
}

TEST(ReaderWarmup, BeginRefusals) {
    struct tc {
        const char* name;
        std::string environment;
        bool hasProcess;
        bool want;
    } cases[] = {
        {"staging", "staging", false, true},
        {"production", "production", false, true},
        {"demo never starts a worker", "demo", false, false},
        {"a process exists", "staging", true, false},
    };
    for (const auto& c : cases) {
        readerWarmupLifecycle life;
        EXPECT_EQ(life.begin(t0, c.hasProcess, c.environment), c.want) << c.name;
    }
    readerWarmupLifecycle life;
    life.failed(t0);
    // Without this the failure at t0 would refuse a start until t0+5s.
    life.clearRetry();
    EXPECT_TRUE(life.begin(t0, false, "staging")) << "a restart the host asked for starts at once";
}

TEST(ReaderWarmup, EngineStatus) {
    readerWarmupLifecycle life;
    EXPECT_TRUE(life.update("warming"));
    EXPECT_EQ(life.status(), "warming");
    // Unknown words, including a known one in other case, are refused and leave the earlier status
    // in place.
    EXPECT_FALSE(life.update("Ready"));
    EXPECT_FALSE(life.update(""));
    EXPECT_EQ(life.status(), "warming");
    EXPECT_TRUE(life.update("unavailable"));
    EXPECT_EQ(life.status(), "unavailable");
}

TEST(ReaderState, ReasonKeptOnlyWhereItMeansSomething) {
    struct tc {
        bool paused;
        std::string status, reason, want;
    } cases[] = {
        {false, "watching", "covered_window", "covered_window"},
        {false, "empty", "covered_window", "none"},
        {true, "watching", "covered_window", "none"},
        {false, "waiting", "processing", "processing"},
        {false, "idle", "own_app_focus", "own_app_focus"},
        {false, "starting", "expired_frame", "expired_frame"},
        {false, "watching", "busy", "none"},
        {false, "unavailable", "processing", "none"},
    };
    for (const auto& c : cases) {
        // The status comes back unchanged; only the reason is filtered. The same reason can
        // survive with one status and become "none" with another: covered_window stays with
        // watching but not with empty, and pausing drops it for watching as well.
        auto got = readerStateReason(c.paused, c.status, c.reason);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.reason, c.want) << c.status << " " << c.reason << " paused=" << c.paused;
    }
}

TEST(ReaderTick, Deadlines) {
    // The chart deadline is inclusive: it has passed at exactly t0+10s.
    EXPECT_FALSE(readerChartTimedOut(true, t0 + 10s, t0 + 10s - 1ms));
    EXPECT_TRUE(readerChartTimedOut(true, t0 + 10s, t0 + 10s));
    EXPECT_FALSE(readerChartTimedOut(false, t0, t0 + 1h));

    // The start limit is exclusive, unlike the chart deadline: 30 s is still in time and 30 s plus
    // 1 ms is not. Either flag can switch the limit off, as the two one-hour cases show.
    EXPECT_FALSE(readerStartTimedOut(true, false, t0, t0 + 30s));
    EXPECT_TRUE(readerStartTimedOut(true, false, t0, t0 + 30s + 1ms));
    EXPECT_FALSE(readerStartTimedOut(true, true, t0, t0 + 1h));
    EXPECT_FALSE(readerStartTimedOut(false, false, t0, t0 + 1h));

    const readerWallTime wall{std::chrono::milliseconds(1901268000000)};
    EXPECT_FALSE(readerCueExpired(1901268000001, wall));
    EXPECT_TRUE(readerCueExpired(1901268000000, wall)) << "expiry equal to now drops the cue";

    readerConfig c;
    c.Status = "ready";
    c.FetchedAt = "2030-04-01T10:00:00Z";
    // The same instant as FetchedAt, in Unix seconds. The lease lasts 30 minutes from there and is
    // over at exactly 30:00.
    const readerWallTime fetched{std::chrono::seconds(1901268000)};
    EXPECT_FALSE(readerLeaseExpired(c, fetched + 30min - 1ms));
    EXPECT_TRUE(readerLeaseExpired(c, fetched + 30min));
    c.FetchedAt = "not a time";
    // A time that cannot be parsed counts as expired, so a ready configuration cannot stay in use
    // on a broken timestamp.
    EXPECT_TRUE(readerLeaseExpired(c, fetched));
    c.Status = "empty";
    EXPECT_FALSE(readerLeaseExpired(c, fetched + 1h)) << "only a ready configuration expires";
}

TEST(ReaderInfo, WithAndWithoutHost) {
    readerInfoInput in{.hostExists = true,
                       .status = "watching",
                       .reason = "covered_window",
                       .paused = true,
                       .presentationHeld = true,
                       .engineStatus = "ready",
                       .startOnLogin = true,
                       .startOnLoginAvailable = true,
                       .debugShortcutRegistered = true,
                       .reviewShortcutRegistered = true};
    // The JSON library writes object keys in sorted order, which makes comparing the exact text
    // stable.
    EXPECT_EQ(readerInfo(in).dump(),
              R"({"debugShortcutRegistered":true,"engineStatus":"ready","paused":true,"presentationHeld":true,)"
              R"("reason":"covered_window","reviewShortcutRegistered":true,"startOnLogin":true,)"
              R"("startOnLoginAvailable":true,"status":"watching"})");
    in.reason = "busy";
    EXPECT_EQ(readerInfo(in)["reason"], "none");
    in.hostExists = false;
    // Without a host its own fields fall back to unavailable, none or false, whatever the input
    // says. The login settings and the debug shortcut do not depend on the host and keep their
    // input values.
    EXPECT_EQ(readerInfo(in).dump(),
              R"({"debugShortcutRegistered":true,"engineStatus":"unavailable","paused":false,"presentationHeld":false,)"
              R"("reason":"none","reviewShortcutRegistered":false,"startOnLogin":true,)"
              R"("startOnLoginAvailable":true,"status":"unavailable"})");
}

// ---- presentation hold ----

std::string sent(const readerCardHold& hold) { return *encodeReaderCommand(hold.presentationCommand()); }

TEST(ReaderCardHold, RequestConfirmRelease) {
    readerCardHold hold;
    hold.begin("card-1", Rect{0, 0, 100, 100});
    EXPECT_EQ(hold.serial, 1);
    EXPECT_TRUE(hold.blocks());
    EXPECT_FALSE(hold.held());
    EXPECT_EQ(sent(hold), R"({"held":true,"schemaVersion":1,"serial":1,"type":"presentation"})" "\n");

    // Asking is not yet holding: blocks() is true from begin on, while held() waits for the
    // worker's echo.
    EXPECT_TRUE(hold.confirm(true));
    EXPECT_TRUE(hold.held());
    EXPECT_FALSE(hold.confirm(true)) << "a second echo changes nothing";

    // The release takes a new serial, so its command can be told apart from the request that
    // opened the hold.
    EXPECT_TRUE(hold.release(true));
    EXPECT_EQ(hold.serial, 2);
    EXPECT_TRUE(hold.resuming);
    EXPECT_TRUE(hold.blocks()) << "cues wait for the release's echo";
    EXPECT_EQ(sent(hold), R"({"held":false,"schemaVersion":1,"serial":2,"type":"presentation"})" "\n");
    EXPECT_FALSE(hold.confirm(true)) << "held true while releasing";
    // The matching echo ends the release but still returns false, so the return value does not
    // show that cues may flow again; blocks() does.
    EXPECT_FALSE(hold.confirm(false));
    EXPECT_FALSE(hold.blocks());
    EXPECT_FALSE(hold.release(true)) << "nothing to release";
    EXPECT_EQ(hold.serial, 2);
}

TEST(ReaderCardHold, ReleaseWithoutReadyWorkerCompletesAtOnce) {
    readerCardHold hold;
    hold.begin("card-1", Rect{0, 0, 100, 100});
    // With no ready worker there is nobody to echo the release, so waiting for one would keep cues
    // blocked.
    EXPECT_TRUE(hold.release(false));
    EXPECT_FALSE(hold.resuming);
    EXPECT_FALSE(hold.blocks()) << "cues are not shut out until the next stop";
}

TEST(ReaderCardHold, WorkerStop) {
    readerCardHold hold;
    hold.begin("card-1", Rect{0, 0, 100, 100});
    hold.confirm(true);
    // True means a card still needs its hold. The serial moves from 1 to 2 and ready is cleared,
    // so the hold has to be confirmed afresh by the next worker.
    EXPECT_TRUE(hold.workerStopped());
    EXPECT_EQ(hold.serial, 2);
    EXPECT_FALSE(hold.ready);
    EXPECT_EQ(hold.cardID, "card-1") << "the next worker is asked again";
    EXPECT_EQ(sent(hold), R"({"held":true,"schemaVersion":1,"serial":2,"type":"presentation"})" "\n");

    hold.release(true);
    EXPECT_TRUE(hold.resuming);
    // False here: the card was already released, so the next worker need not be asked for
    // anything.
    EXPECT_FALSE(hold.workerStopped());
    EXPECT_FALSE(hold.resuming) << "a stop ends a release waiting for its echo";
}

}  // namespace
