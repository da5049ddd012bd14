#pragma once
// A main window on a real application object, with its settings file in a fresh folder.
#include <gtest/gtest.h>

#include <chrono>

#include "app_windows.h"
#include "settings.h"
#include "test_folder.h"
#include "tray_windows.h"
#include "window_windows.h"

class shellWindowTest : public testing::Test {
protected:
    // Called before the window is created: the settings file and the configuration.
    virtual void prepare() {}

    void SetUp() override {
        a.log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
        a.sPath = folder.file("settings.json");
        a.cfg.StartCompact = false;
        prepare();
        a.settings = loadSettings(a.sPath);
        theApp = &a;
        ASSERT_TRUE(createWindow(a));
    }

    void TearDown() override {
        removeTrayIcon(a);
        if (IsWindow(a.hwnd)) DestroyWindow(a.hwnd);
        pump(std::chrono::milliseconds(0));
        theApp = nullptr;
    }

    // Runs the thread's messages for the given time; remembers when the loop was told to end.
    void pump(std::chrono::milliseconds duration) {
        auto until = std::chrono::steady_clock::now() + duration;
        do {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quitPosted = true;
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (std::chrono::steady_clock::now() < until) Sleep(10);
        } while (std::chrono::steady_clock::now() < until);
    }

    Rect primaryWorkArea() const { return *monitorWorkArea(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)); }

    testFolder folder;
    app a{true};  // a background start: the window starts hidden
    bool quitPosted = false;
};
