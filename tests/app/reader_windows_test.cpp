#include "reader_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drain_until.h"
#include "files.h"
#include "reader_standin_control.h"
#include "test_folder.h"
#include "ui_queue.h"

namespace {

using nlohmann::json;

std::string testBundleDigest() {
    std::string text = readWholeFile(testExeFolder() + "\\reader-bundle\\digest.txt").value_or("");
    return text.substr(0, 64);
}

// A reader host of a staging build over the test bundle, with a clock the test moves.
class ReaderHost : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = folder.file("reader");
        copyTestBundle(bundle);
        readerHostSettings s;
        s.environment = "staging";
        s.version = "1.0.21";
        s.manifestDigest = testBundleDigest();
        s.bundle = bundle;
        s.env = processEnvironment;
        s.steadyNow = [this] { return steady; };
        s.wallNow = [] { return readerWallTime(std::chrono::system_clock::now()); };
        s.random = [](std::span<std::uint8_t> bytes) {
            for (auto& b : bytes) b = 7;
            return true;
        };
        s.post = [q = queue](std::function<void()> fn) { q->onUI(std::move(fn)); };
        s.publish = [this](std::string_view type, const json& payload) { events.push_back({std::string(type), payload}); };
        host = std::make_shared<readerHost>(std::move(s));
    }
    void TearDown() override {
        host->close();
        queue->close();
    }
    bool runUntil(const std::function<bool()>& pred, DWORD ms = 15000) {
        return drainUntil(*queue, pred, ms);
    }
    bool published(std::string_view type, const json& payload) {
        for (auto& [t, p] : events) {
            if (t == type && p == payload) return true;
        }
        return false;
    }

    testFolder folder;
    std::string bundle;
    std::shared_ptr<uiQueue> queue = std::make_shared<uiQueue>();
    readerSteadyTime steady{std::chrono::hours(1)};
    std::vector<std::pair<std::string, json>> events;
    std::shared_ptr<readerHost> host;
};

TEST_F(ReaderHost, LaunchesTheVerifiedWorkerAndStopsOneThatNeverGetsReadyAfterThirtySeconds) {
    standinControl control;
    host->start();
    ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "the worker was not launched";
    ASSERT_TRUE(control.hello());
    DWORD pid = host->process->pid;
    steady += std::chrono::seconds(30);
    host->tick();
    EXPECT_TRUE(host->process) << "stopped at exactly 30 seconds";
    steady += std::chrono::milliseconds(1);
    host->tick();
    EXPECT_FALSE(host->process);
    EXPECT_TRUE(processGone(pid, 5000));
    // The next start waits five seconds.
    steady += std::chrono::milliseconds(4999);
    host->tick();
    EXPECT_FALSE(host->warmup.verifying);
    steady += std::chrono::milliseconds(1);
    standinControl next;
    host->tick();
    EXPECT_TRUE(host->warmup.verifying);
    EXPECT_TRUE(runUntil([&] { return host->process != nullptr; }));
    EXPECT_TRUE(next.hello());
}

TEST_F(ReaderHost, AReadyWorkerPublishesItsEngineAndAGarbageLineEndsIt) {
    standinControl control;
    host->start();
    ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "the worker was not launched";
    ASSERT_TRUE(control.hello());
    ASSERT_TRUE(control.order("behave"));
    ASSERT_TRUE(runUntil([&] { return host->process && host->process->ready && host->warmup.status() == "ready"; }));
    EXPECT_TRUE(published("reader:engine", {{"status", "ready"}}));
    DWORD pid = host->process->pid;
    ASSERT_TRUE(control.emitLine("not json"));
    ASSERT_TRUE(runUntil([&] { return host->process == nullptr; }));
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_EQ(host->warmup.failures, 1);
}

TEST_F(ReaderHost, ATamperedBundleIsNeverStarted) {
    ASSERT_TRUE(writeWholeFile(bundle + "\\extra.txt", "x").has_value());
    host->start();
    ASSERT_TRUE(runUntil([&] { return !host->warmup.verifying; }));
    EXPECT_FALSE(host->process);
    EXPECT_EQ(host->warmup.failures, 1);
    EXPECT_EQ(host->warmup.status(), "unavailable");
}

}  // namespace
