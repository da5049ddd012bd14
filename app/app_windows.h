#pragma once
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "assets.h"
#include "browser_visibility.h"
#include "config.h"
#include "dpapi_windows.h"
#include "environment.h"
#include "httpclient_windows.h"
#include "logging.h"
#include "minibar.h"
#include "reader_card_hold.h"
#include "result.h"
#include "settings.h"
#include "ui_queue.h"
#include "webview.h"
#include "win32_windows.h"

class bridgeService;
class readerHost;

// The private messages of the main window.
inline constexpr UINT WM_APP_UI = WM_APP;            // onUI woke the main thread
inline constexpr UINT WM_APP_TRAY = WM_APP + 2;      // tray icon notifications
inline constexpr UINT WM_APP_QUIT = WM_APP + 3;      // close for good
inline constexpr UINT WM_APP_ATTENTION = WM_APP + 4; // a second instance was started

// The state of a running instance. Only the main thread touches it; other threads hold
// only the queue (mainThread), the log and the HTTP client, which they co-own.
struct app {
    explicit app(bool backgroundStart) : background(backgroundStart) {}

    Config cfg;
    appDirs dirs;
    std::shared_ptr<appLog> log;
    Settings settings;
    std::string sPath;
    HWND hwnd = nullptr;
    std::shared_ptr<pageView> chromium;              // the page runtime's view; null until embedded
    std::shared_ptr<runtimeEnvironment> environment;  // the browser behind it
    Rect lastNormal;  // last bounds of the restored full panel
    bool placing = false;
    bool trayAdded = false;
    bool background = false;
    bool quitting = false;
    bool compact = false;
    double compactScale = 0;
    double compactH = 0;
    bool minimized = false;
    dragState drag;
    std::shared_ptr<nativeHTTP> http;  // the page's HTTPS client
    secureStore store;                 // the page's protected values
    std::shared_ptr<const pageFiles> ui;  // the page's files
    std::shared_ptr<uiQueue> queue = std::make_shared<uiQueue>();
    browserVisibility visibility;
    std::shared_ptr<bridgeService> bridge;  // the patient-context pipe while it is served
    std::shared_ptr<readerHost> reader;     // the reader's supervision; null before initReader and after close
    readerAutomaticActivation readerActivation;  // the no-activate style a card put on the window
    bool readerDebug = false;     // the page's reader debug view is open
    bool readerShortcut = false;  // the debug hotkey was registered

    status boot();
    // Loads the configuration from its sources into cfg; the error is the text shown at start-up.
    status loadConfiguration();
    void run();
    // Adds the tray icon; without one the window waits as a minimized taskbar button.
    void addTray();

    // Hands fn to the main thread; callable from any thread.
    void onUI(uiQueue::task fn) { queue->onUI(std::move(fn)); }
    // What a background thread keeps to reach the main thread: the queue, never the
    // application itself, so that work arriving after the end is dropped.
    std::shared_ptr<uiQueue> mainThread() const { return queue; }
    // Runs the queued work; the window procedure calls it for WM_APP.
    void drain() { queue->drain(); }
    // The one place where the program's background work ends: the reader closes (its
    // worker and job end, its hotkeys and timer go), the pipe server stops, the
    // browser and its pipe threads go, waiting requests are dropped and the main-thread
    // queue closes, so that no other thread reaches this object afterwards. Runs on every
    // way out of run; a second call does nothing more.
    void stopBackgroundWork();
    // Asks the window to close for good.
    void quit();

    std::string modeName() const { return compact ? "compact" : "full"; }
    // Keep the window topmost; one setting serves both modes.
    bool onTop() const { return settings.KeepOnTop.value_or(true); }
    // Closing hides to the tray only while the icon exists and no exit was asked for.
    bool closeToTrayActive() const { return cfg.CloseToTray && trayAdded && !quitting; }

    // Runs body; an exception escaping it is logged with its stack and swallowed.
    template <class F>
    void guard(std::string_view operation, F&& body) noexcept {
        try {
            body();
        } catch (...) {
            logPanic(operation, std::current_exception());
        }
    }
    void logPanic(std::string_view operation, std::exception_ptr failure) noexcept;
};

// The description of an unexpected failure caught at a guard point.
std::string describeFailure(std::exception_ptr failure);

// Logs an unexpected failure caught at a guard point, with the call stack; never throws.
void logPanic(appLog* log, std::string_view operation, std::exception_ptr failure) noexcept;

// The one instance, published before boot; null while command-line tasks run.
extern app* theApp;

// The general-purpose diagnostic stream of the page runtime glue ("webview2: " lines).
void writeDiagnostic(std::string_view text);
