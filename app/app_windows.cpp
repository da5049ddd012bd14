#include "app_windows.h"

#include <chrono>
#include <mutex>

#include "bridge_windows.h"
#include "build_settings.h"
#include "embed_windows.h"
#include "policy_windows.h"
#include "reader_hooks_windows.h"
#include "tray_windows.h"
#include "window_windows.h"

app* theApp = nullptr;

namespace {

// How long the end of the program waits for requests already on the wire.
constexpr std::chrono::milliseconds quitRequestWait{2000};

std::mutex diagnosticMu;
// Null until boot has opened the log; writeDiagnostic drops text that arrives earlier.
// diagnosticMu covers both the pointer and the write made through it.
std::unique_ptr<logWriter> diagnosticWriter;

void routeDiagnostics(std::shared_ptr<appLog> log) {
    std::lock_guard lock(diagnosticMu);
    diagnosticWriter = std::make_unique<logWriter>(std::move(log));
}

}  // namespace

// Rethrowing is how the stored exception's type and text are reached. The pointer must not be
// null.
std::string describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void writeDiagnostic(std::string_view text) {
    std::lock_guard lock(diagnosticMu);
    if (diagnosticWriter) diagnosticWriter->write(text);
}

status app::boot() {
    auto resolved = resolveDirs();
    if (!resolved) return fail(fmt("Pellora could not create its settings folder: %v", resolved.error()));
    dirs = *resolved;
    log = std::make_shared<appLog>(joinPath(joinPath(dirs.Local, "logs"), "pellora.log"), 1048576);
    log->Printf("info", "starting Pellora Desktop %s", buildVersion);
    logStartupStage(*this, "program started");
    routeDiagnostics(log);
    if (auto loaded = loadConfiguration(); !loaded) return loaded;
    sPath = joinPath(dirs.Roaming, "settings.json");
    settings = loadSettings(sPath);
    store = secureStore(joinPath(dirs.Local, "secure"));
    http = newNativeHTTP(log, cfg);
    if (auto files = loadPageFiles(*this); !files) return files;
    requirePageRuntime(*this);
    return {};
}

void app::run() {
    if (auto created = createWindow(*this); !created) {
        messageBox("Pellora could not open its window: " + created.error().text, "Pellora", MB_ICONERROR);
        return;
    }
    initReader(*this);
    // Every way out closes the reader with the rest of the background work.
    struct endOfRun {
        app& a;
        ~endOfRun() { a.stopBackgroundWork(); }
    } onEveryWayOut{*this};
    addTray();
    if (auto embedded = embedPageRuntime(*this); !embedded) {
        Printf(log, "error", "WebView2 embed failed");
        messageBox(fmt("Pellora could not start its display component (WebView2). Restart the computer and try again, or "
                       "call %s.",
                       supportPhone),
                   "Pellora", MB_ICONERROR, hwnd);
        return;
    }
    // Accepted pipe messages become page events, so the pipe is served only once the page runtime
    // is embedded.
    startAppBridge(*this);
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; testing for more than zero ends the
    // loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    stopBackgroundWork();
    Printf(log, "info", "exit");
}

void app::stopBackgroundWork() {
    closeReader(*this);
    stopAppBridge(*this);
    closePageRuntime(*this);
    if (http) {
        http->stop();
        // A request still at work on another thread as the process ends can crash it under
        // Wine; the page is gone, so a short wait costs nobody anything.
        if (!http->waitForRequests(quitRequestWait)) Printf(log, "warn", "exit with requests still on the wire");
    }
    queue->close();
}

void app::addTray() {
    if (addTrayIcon(*this)) return;
    Printf(log, "warn", "tray icon unavailable; X will quit");
    ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
}

status app::loadConfiguration() {
    auto loaded = loadConfig(configSources());
    if (!loaded) {
        Printf(log, "error", "config: %v", loaded.error());
        return fail(fmt("Pellora configuration problem:\n\n%s\n\nContact your administrator or call %s.", loaded.error(),
                        supportPhone));
    }
    cfg = std::move(loaded->cfg);
    Printf(log, "info", "config mode=%s files=%d", cfg.Mode, loaded->applied.size());
    return {};
}

void app::quit() {
    // Set before the message is posted, so that closeToTrayActive is already false when WM_CLOSE
    // is handled and the window is not merely hidden.
    quitting = true;
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void logPanic(appLog* log, std::string_view operation, std::exception_ptr failure) noexcept {
    // Formatting the text or taking the stack trace can itself throw, and an exception leaving a
    // noexcept function would terminate the program.
    try {
        Printf(log, "error", "panic in %s: %v\n%s", operation, describeFailure(failure), stackTrace());
    } catch (...) {
    }
}

void app::logPanic(std::string_view operation, std::exception_ptr failure) noexcept { ::logPanic(log.get(), operation, failure); }
