#include "background_reader_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "reader_standin_control.h"
#include "test_folder.h"
#include "drain_until.h"
#include "ui_queue.h"

namespace {

using nlohmann::json;

std::uint64_t ownCreationTime() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The main thread's queue, drained by the test itself. The tasks hold the queue, never
// the test, as they hold the program's queue.
struct testMainThread {
    std::shared_ptr<uiQueue> queue = std::make_shared<uiQueue>();
    ~testMainThread() { queue->close(); }
    readerPost post() {
        return [q = queue](std::function<void()> fn) { q->onUI(std::move(fn)); };
    }
    // Runs queued work until pred holds or ms pass.
    bool runUntil(const std::function<bool()>& pred, DWORD ms = 15000) {
        return drainUntil(*queue, pred, ms);
    }
};

// What the tasks handed over; shared with them, since they may outlive a failed test.
struct observed {
    std::mutex mu;
    std::vector<std::string> lines, traces;
    bool ended = false;
    std::vector<std::string> take(std::vector<std::string>& from) {
        std::lock_guard lock(mu);
        return from;
    }
};

class ReaderProcess : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = folder.file("reader bundle");
        copyTestBundle(bundle);
    }
    void TearDown() override {
        for (auto& p : launched) {
            p->terminate();
            p->raiseDone();
        }
    }
    std::shared_ptr<readerProcess> launch() {
        auto p = createReaderProcess(bundle, "staging", processEnvironment);
        EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().diagnostic + " " + p.error().detail);
        if (p) launched.push_back(*p);
        return p ? *p : nullptr;
    }

    testFolder folder;
    std::string bundle;
    standinControl control;
    testMainThread main;
    std::vector<std::shared_ptr<readerProcess>> launched;
};

TEST_F(ReaderProcess, StartsInItsJobWithTheFixedArgumentsFolderAndReducedEnvironment) {
    SetEnvironmentVariableW(L"PELLORA_READER_TEST_MARKER", L"present");
    auto p = launch();
    ASSERT_TRUE(p);
    auto hello = control.hello();
    ASSERT_TRUE(hello) << "the stand-in never reported";

    auto plan = planReaderLaunch(bundle, "staging", GetCurrentProcessId(), ownCreationTime(), processEnvironment);
    EXPECT_EQ((*hello)["args"].get<std::vector<std::string>>(), plan.args);
    EXPECT_EQ((*hello)["cwd"].get<std::string>(), bundle);
    EXPECT_EQ((*hello)["pid"].get<DWORD>(), p->pid);
    EXPECT_TRUE((*hello)["inJobAtStart"].get<bool>()) << "the worker ran before it was in the job";

    std::set<std::string> names;
    for (const auto& entry : (*hello)["env"]) {
        std::string text = entry;
        names.insert(text.substr(0, text.find('=', 1)));
    }
    std::set<std::string> allowed = {"SystemRoot", "WINDIR", "TEMP", "TMP", "LOCALAPPDATA", "APPDATA", "USERPROFILE",
                                     "PROGRAMDATA", "PATH", "PYTHONDONTWRITEBYTECODE", "PYTHONNOUSERSITE", "PYTHONUTF8"};
    for (const auto& name : names) {
        bool wines = name.starts_with("WINE") || name == "SystemDrive";  // Wine adds these to every child
        EXPECT_TRUE(allowed.contains(name) || wines) << name << " reached the worker";
    }
    EXPECT_FALSE(names.contains("PELLORA_READER_TEST_MARKER"));
    EXPECT_TRUE(names.contains("PYTHONUTF8"));
    SetEnvironmentVariableW(L"PELLORA_READER_TEST_MARKER", nullptr);

    p->terminate();
    p->raiseDone();
    EXPECT_TRUE(processGone(p->pid, 5000));
}

bool inheritable(HANDLE h) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(h, &flags));
    return flags & HANDLE_FLAG_INHERIT;
}

TEST(ReaderPipes, NeitherEndIsInheritable) {
    for (bool childReads : {true, false}) {
        readerPipe pipe;
        ASSERT_TRUE(makeReaderPipe(pipe, childReads));
        EXPECT_FALSE(inheritable(pipe.parent.get()));
        EXPECT_FALSE(inheritable(pipe.child.get()));
    }
}

// The worker's ends are inheritable only while the launch holds the lock that every
// launch handing handles on takes; the ends the host keeps never are.
TEST_F(ReaderProcess, PipeEndsAreHandedOnOnlyUnderTheInheritanceLock) {
    std::unique_lock held(handleInheritanceLock());
    auto launching = std::async(std::launch::async, [&] { return createReaderProcess(bundle, "staging", processEnvironment); });
    EXPECT_EQ(launching.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the launch did not wait for the lock";
    held.unlock();
    auto p = launching.get();
    ASSERT_TRUE(p.has_value()) << p.error().diagnostic << " " << p.error().detail;
    launched.push_back(*p);
    ASSERT_TRUE(control.hello()) << "the worker did not get its streams";
    for (HANDLE h : {(*p)->input.get(), (*p)->output.get(), (*p)->errors.get()}) EXPECT_FALSE(inheritable(h));
}

TEST_F(ReaderProcess, WriterSendsQueuedLinesInOrderAndTheQueueHoldsSixteen) {
    auto p = launch();
    ASSERT_TRUE(p);
    ASSERT_TRUE(control.hello());
    ASSERT_TRUE(control.order("stop-reading"));
    // Nothing is written before the writer starts, so the queue fills up.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(p->writes.push("{\"n\":" + std::to_string(i) + "}\n")) << i;
    EXPECT_FALSE(p->writes.push("{\"n\":16}\n")) << "a 17th command was queued";

    auto writeFailed = std::make_shared<bool>(false);
    startReaderWriter(p, main.post(), [writeFailed] { *writeFailed = true; });
    // The stand-in read at most what was in the pipe before it stopped; start it again
    // from a new stand-in to see the order instead.
    p->terminate();
    p->raiseDone();
    EXPECT_TRUE(processGone(p->pid, 5000));

    standinControl second;
    auto q = launch();
    ASSERT_TRUE(q);
    ASSERT_TRUE(second.hello());
    startReaderWriter(q, main.post(), [writeFailed] { *writeFailed = true; });
    for (const char* line : {"{\"a\":1}\n", "{\"b\":\"\\u00e9\"}\r\n", "{\"c\":3}\n"}) ASSERT_TRUE(q->writes.push(line));
    EXPECT_EQ(second.stdinLine(), "{\"a\":1}");
    EXPECT_EQ(second.stdinLine(), "{\"b\":\"\\u00e9\"}\r");
    EXPECT_EQ(second.stdinLine(), "{\"c\":3}");
    q->terminate();
    q->raiseDone();
    EXPECT_TRUE(processGone(q->pid, 5000));
    main.queue->drain();
    EXPECT_FALSE(*writeFailed) << "a write failed before the stop";
}

TEST_F(ReaderProcess, OutputLinesReachTheMainThreadOneAtATimeThenTheEndAndTheReaper) {
    auto p = launch();
    ASSERT_TRUE(p);
    ASSERT_TRUE(control.hello());
    auto seen = std::make_shared<observed>();
    startReaderStderr(p, [seen](std::string_view line) {
        std::lock_guard lock(seen->mu);
        seen->traces.emplace_back(line);
    });
    startReaderStdout(
        p, main.post(), [seen](std::string line) { seen->lines.push_back(std::move(line)); },
        [seen] { seen->ended = true; });

    ASSERT_TRUE(control.emit("one\ntwo\r\nthree"));
    ASSERT_TRUE(control.emitStderr("trace a\n" + std::string(65536, 'x') + "\ntrace b\n"));
    ASSERT_TRUE(main.runUntil([&] { return seen->lines.size() >= 2; }));
    EXPECT_THAT(seen->lines, ::testing::ElementsAre("one", "two"));
    ASSERT_TRUE(control.tell("exit 3"));
    ASSERT_TRUE(main.runUntil([&] { return seen->ended; }));
    EXPECT_THAT(seen->lines, ::testing::ElementsAre("one", "two", "three"));
    EXPECT_TRUE(processGone(p->pid, 5000));
    EXPECT_THAT(seen->take(seen->traces), ::testing::ElementsAre("trace a", "trace b"));
}

TEST_F(ReaderProcess, TerminateEndsTheWorkerAndItsGrandchildEvenWhenItIgnoresItsInput) {
    auto p = launch();
    ASSERT_TRUE(p);
    ASSERT_TRUE(control.hello());
    ASSERT_TRUE(control.order("ignore-eof"));
    ASSERT_TRUE(control.tell("grandchild"));
    auto grandchild = control.next("grandchild");
    ASSERT_TRUE(grandchild);
    DWORD grandchildPid = std::stoul(*grandchild);
    ASSERT_NE(grandchildPid, 0u);
    auto seen = std::make_shared<observed>();
    startReaderWriter(p, main.post(), [] {});
    startReaderStdout(p, main.post(), [](std::string) {}, [seen] { seen->ended = true; });
    p->terminate();
    p->raiseDone();
    EXPECT_TRUE(processGone(p->pid, 5000));
    EXPECT_TRUE(processGone(grandchildPid, 5000));
    EXPECT_TRUE(main.runUntil([&] { return seen->ended; }));
}

TEST_F(ReaderProcess, TellsWhetherAProcessRunsInTheWorkersJob) {
    auto p = launch();
    ASSERT_TRUE(p);
    ASSERT_TRUE(control.hello());
    ASSERT_TRUE(control.tell("grandchild"));
    auto grandchild = control.next("grandchild");
    ASSERT_TRUE(grandchild);
    DWORD grandchildPid = std::stoul(*grandchild);
    ASSERT_NE(grandchildPid, 0u);

    EXPECT_EQ(readerJobOwnsProcess(*p, p->pid), true);
    EXPECT_EQ(readerJobOwnsProcess(*p, grandchildPid), true) << "the worker's children are the worker's too";
    EXPECT_EQ(readerJobOwnsProcess(*p, GetCurrentProcessId()), false);
    // Ids are multiples of four, so this one names no process.
    EXPECT_EQ(readerJobOwnsProcess(*p, 0xFFFFFFF0), std::nullopt);
    p->terminate();
    p->raiseDone();
    EXPECT_EQ(readerJobOwnsProcess(*p, p->pid), std::nullopt) << "a stopped worker has no job to ask about";
    EXPECT_TRUE(processGone(grandchildPid, 5000));
}

TEST(ReaderLaunchFailure, AMissingProgramIsALaunchFailure) {
    testFolder empty;
    auto p = createReaderProcess(empty.path(), "staging", processEnvironment);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().diagnostic, "READER_LAUNCH");
}

}  // namespace
