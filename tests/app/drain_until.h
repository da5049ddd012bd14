// Windows tests: run the main-thread queue's work until a condition holds or time runs out.
#pragma once
#include <windows.h>
#include <functional>
#include "ui_queue.h"

inline bool drainUntil(uiQueue& queue, const std::function<bool()>& pred, DWORD ms = 15000) {
    auto until = GetTickCount64() + ms;
    while (!pred()) {
        if (GetTickCount64() > until) return false;
        queue.drain();
        Sleep(5);
    }
    return true;
}
