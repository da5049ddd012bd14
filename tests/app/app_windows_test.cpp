/*
 * Checks that work handed to onUI from any thread runs on the thread that owns the window, and
 * that work which throws is logged without stopping later work. The fixture creates a real window
 * on the test's own thread, which thereby plays the main thread. Nothing else dispatches its
 * messages, so each test queues work first and then calls pumpUntil to let it run.
 */
#include "app_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files.h"
#include "test_folder.h"
#include "window_windows.h"

namespace {

// Pumps the thread's messages until done() or about ten seconds passed.
template <class F>
bool pumpUntil(F done, int rounds = 1000) {
    // 1000 rounds with a 10 ms sleep give the ten seconds; messages are drained before each sleep,
    // so finished work ends the wait early.
    for (int i = 0; i < rounds && !done(); ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!done()) Sleep(10);
    }
    return done();
}

class appWindowTest : public testing::Test {
protected:
    void SetUp() override {
        a.log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
        a.sPath = folder.file("settings.json");
        theApp = &a;
        ASSERT_TRUE(createWindow(a));
    }
    void TearDown() override {
        if (a.hwnd) DestroyWindow(a.hwnd);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        theApp = nullptr;
    }
    // Declared before the app and so destroyed after it: the folder holding the log outlives the
    // app that writes there.
    testFolder folder;
    app a{true};
};

}  // namespace

TEST_F(appWindowTest, workFromTenThreadsRunsOnceEachOnTheMainThread) {
    DWORD mainThread = GetCurrentThreadId();
    std::vector<DWORD> ranOn;
    std::vector<int> ran;
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            a.onUI([&, i] {
                ran.push_back(i);
                ranOn.push_back(GetCurrentThreadId());
            });
        });
    }
    // Joining before any message is pumped works only if onUI queues the work and returns without
    // waiting for it.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 10; }));
    // The condition stays false, so this pumps for the full 20 rounds, about 200 ms.
    pumpUntil([] { return false; }, 20);  // let any stray duplicate show up
    EXPECT_EQ(ran.size(), 10u);
    std::sort(ran.begin(), ran.end());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ran[i], i);
    for (DWORD id : ranOn) EXPECT_EQ(id, mainThread);
}

TEST_F(appWindowTest, failingWorkIsLoggedOnceAndTheProgramGoesOn) {
    bool later = false;
    a.onUI([] { throw std::runtime_error("handler exploded"); });
    ASSERT_TRUE(pumpUntil([&] { return fileSize(folder.file("pellora.log")) > 0; }));
    a.onUI([&] { later = true; });
    ASSERT_TRUE(pumpUntil([&] { return later; }));
    auto text = readWholeFile(folder.file("pellora.log"));
    ASSERT_TRUE(text);
    std::size_t first = text->find("ERROR panic in window procedure (msg 0x8000): handler exploded ");
    EXPECT_NE(first, std::string::npos) << *text;
    // The search resumes at first + 10, past the "panic in" that starts at first + 6, so a hit
    // would be a second report.
    EXPECT_EQ(text->find("panic in", first + 10), std::string::npos) << *text;
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
    EXPECT_TRUE(IsWindow(a.hwnd));
}
