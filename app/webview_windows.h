#pragma once
// Starting the page runtime's browser and connecting it to the main window: the installed
// Edge on Windows, Debian's Chromium when the program runs under Wine.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "webview.h"

// Runs a function on the main thread.
using mainThreadPost = std::function<void(std::function<void()>)>;

struct runtimeStart {
    std::string dataFolder;  // the browser's profile folder (a Windows path)
    bool debugPort = false;  // also open a loopback DevTools port
    std::int32_t width = 1, height = 1;
    std::function<void(std::string_view)> diagnostic;
    // Told of each stage of the connection (any thread): "pipe open", "first protocol answer".
    std::function<void(std::string_view)> stage;
    mainThreadPost post;
};

using environmentCompletion = std::function<void(result<std::shared_ptr<runtimeEnvironment>>)>;

// The installed browser's program, or why there is none.
result<std::string> runtimeExecutable();

// The installed browser's version, or why there is none.
result<std::string> installedRuntimeVersion();

// Starts the browser. An error means the start could not even begin; otherwise `done` runs
// later on the main thread with the connected environment or the reason it failed.
status startRuntimeEnvironment(runtimeStart options, environmentCompletion done);

// The main window as the view's parent.
std::shared_ptr<runtimeParent> windowAsParent(HWND hwnd, mainThreadPost post);

// Dispatches the thread's messages until `finished` holds. False when WM_QUIT came first; the
// quit message is posted again for the outer loop.
bool pumpMessagesUntil(const std::function<bool()>& finished);
