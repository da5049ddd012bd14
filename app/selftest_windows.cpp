/*
 * Runs two self-tests on the user's machine and returns their findings as text. selfTest checks
 * folders, configuration, page files, data protection, the secure store and the bridge pipe,
 * collecting "ok" and "FAIL" lines in a checkList. windowSelfTest opens a real window and lets
 * windowTest drive it, writing measured places and true or false answers. Its steps share one
 * window and must keep their order, as each starts from what the one before left. Between actions
 * a messagePump runs the window's messages so that posted requests and timers take effect.
 */
#include "selftest_windows.h"

#include <chrono>

#include "app_windows.h"
#include "bridge_windows.h"
#include "build_settings.h"
#include "embed_windows.h"
#include "config.h"
#include "dpapi_windows.h"
#include "minibar_windows.h"
#include "policy_windows.h"
#include "settings_windows.h"
#include "tray_windows.h"
#include "window_windows.h"

namespace {

// ---- environment test ----

class checkList {
public:
    void ok(std::string_view label) { text += fmt("ok   %s\n", label); }
    void failed(std::string_view label, const error& e) { text += fmt("FAIL %s: %v\n", label, e); }
    // Reports a check; true when it passed.
    bool check(std::string_view label, const status& s) {
        if (s) ok(label);
        else failed(label, s.error());
        return s.has_value();
    }

    std::string text;
};

// Without folders the result is empty, and selfTest then leaves out the secure store check.
std::optional<appDirs> checkUserFolders(checkList& report) {
    auto dirs = resolveDirs();
    if (!report.check("user folders", dirs ? status{} : status(std::unexpected(dirs.error())))) return std::nullopt;
    return *dirs;
}

// The label carries what was loaded. When loading fails it reads "config (mode=, files=0)",
// followed by the error.
void checkConfig(checkList& report) {
    auto loaded = loadConfig(configSources());
    std::string mode = loaded ? loaded->cfg.Mode : "";
    std::size_t files = loaded ? loaded->applied.size() : 0;
    report.check(fmt("config (mode=%s, files=%d)", mode, files), loaded ? status{} : status(std::unexpected(loaded.error())));
}

bool checkDataProtection(checkList& report) {
    constexpr std::string_view sample = "selftest";
    auto blob = dpapiProtect(sample, false);
    // An error from protecting is passed along as the result of unprotecting, so the report names
    // the step that failed first.
    auto plain = blob ? dpapiUnprotect(*blob) : result<std::string>(std::unexpected(blob.error()));
    status roundTrip = !plain ? status(std::unexpected(plain.error())) : *plain == sample ? status{} : fail("round trip mismatch");
    return report.check("DPAPI round trip", roundTrip);
}

// The check runs on the user's real store: a remembered sign-in is put back afterwards.
status secureStoreRoundTrip(const secureStore& store) {
    constexpr std::string_view key = "auth.refreshToken", value = "uwkpjaig-lwngp";
    auto kept = store.Get(key);
    // If the present value cannot be read, nothing is written: it could not be put back
    // afterwards.
    if (!kept) return std::unexpected(kept.error());
    status result = store.Set(key, value);
    if (result) {
        auto back = store.Get(key);
        if (!back) result = std::unexpected(back.error());
        else if (*back != value) result = fail("mismatch");
    }
    // Runs whether or not the test passed. An empty kept value is restored by deleting the key, so
    // the sample does not stay behind.
    status restored = kept->empty() ? store.Delete(key) : store.Set(key, *kept);
    // A failed restore is reported only when the round trip itself passed; otherwise the earlier
    // error is the one returned.
    if (result && !restored) return restored;
    return result;
}

void checkSecureStore(checkList& report, const appDirs& dirs) {
    secureStore store(joinPath(dirs.Local, "secure"));
    report.check("secure store", secureStoreRoundTrip(store));
    // Here success is the failure: the store must refuse a key it does not know. If it did accept
    // the key, the entry is deleted again.
    bool accepted = store.Set("patient.name", "selftest").has_value();
    if (accepted) (void)store.Delete("patient.name");
    report.check("secure store rejects unknown keys", accepted ? fail("accepted an unknown key") : status{});
}

void checkEmbeddedUI(checkList& report) {
    auto files = openPageFiles();
    report.check("embedded UI", files ? status{} : status(std::unexpected(files.error())));
}

// Serves the pipe and exchanges two messages with it; fails while the running application
// already serves it.
void checkBridge(checkList& report) {
    auto name = bridgePipeName();
    if (!name) {
        // Both labels are reported as failed, so the report has the same two lines whichever way
        // the check ends.
        report.failed("bridge pipe name", name.error());
        report.failed("bridge pipe round trip", name.error());
        return;
    }
    report.ok("bridge pipe name " + *name);
    report.check("bridge pipe round trip", bridgeRoundTrip(*name));
}

// ---- window test ----

using namespace std::chrono_literals;

// Runs the window's messages for the given time.
class messagePump {
public:
    // Dispatches at least once even for a zero duration, then about every 20 ms. It blocks the
    // caller, so the next measurement sees the window after its messages were handled.
    void run(std::chrono::milliseconds duration) {
        auto until = std::chrono::steady_clock::now() + duration;
        do {
            dispatchWaiting();
            Sleep(20);
        } while (std::chrono::steady_clock::now() < until);
    }

    // Runs the message loop until the window's destruction ends it (at most the given time).
    bool runUntilQuit(std::chrono::milliseconds longest) {
        auto until = std::chrono::steady_clock::now() + longest;
        while (!quit_ && std::chrono::steady_clock::now() < until) {
            dispatchWaiting();
            // Wakes for new input or after 50 ms, so the time limit is noticed even when no
            // message arrives.
            if (!quit_) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        return quit_;
    }

private:
    void dispatchWaiting() {
        MSG msg;
        // The null window takes messages for all windows of this thread, and WM_QUIT, which
        // belongs to none. Once quit_ is set it stays set and later calls dispatch nothing.
        while (!quit_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit_ = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    bool quit_ = false;
};

Rect primaryWorkArea() {
    return monitorWorkArea(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)).value_or(fallbackWorkArea);
}

bool isTopmost(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
LONG_PTR styleOf(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }
// A minimized window still counts as visible to IsWindowVisible, so both tests are needed.
bool shownOnScreen(HWND hwnd) { return IsWindowVisible(hwnd) && !IsIconic(hwnd); }
Rect shifted(const Rect& r, int dx, int dy) { return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy}; }

// The window test's own application object: built-in configuration opening as a full
// panel, the user's real folders, log and settings file without remembered places.
struct windowTestApp {
    explicit windowTestApp(const appDirs& dirs) {
        a.cfg = Config{};
        a.cfg.StartCompact = false;
        a.dirs = dirs;
        a.log = std::make_shared<appLog>(joinPath(joinPath(dirs.Local, "logs"), "pellora.log"), 1048576);
        a.sPath = joinPath(dirs.Roaming, "settings.json");
        a.settings = loadSettings(a.sPath);
        // Remembered places and the on-top choice are forgotten, because placement checks the
        // defaults.
        a.settings.Bounds.reset();
        a.settings.CompactBounds.reset();
        a.settings.KeepOnTop.reset();
        theApp = &a;
    }
    ~windowTestApp() {
        // The real cursor source comes back before the window is destroyed. theApp is cleared
        // last, since DestroyWindow delivers its messages before it returns.
        cursorPos = systemCursorPos;
        if (IsWindow(a.hwnd)) DestroyWindow(a.hwnd);
        theApp = nullptr;
    }
    // theApp points at the member a, so a copy would leave it pointing at the wrong object.
    windowTestApp(const windowTestApp&) = delete;
    windowTestApp& operator=(const windowTestApp&) = delete;

    app a{false};
};

class windowTest {
public:
    windowTest(app& a, std::string& out) : a_(a), out_(out) {}

    // placement fills work_, dpi_ and panel_, which the later steps compare against; modeSwitches
    // needs the mini bar left by miniBar, and closing ends the message loop.
    void run() {
        placement();
        miniBar();
        modeSwitches();
        dragging();
        minimizing();
        closing();
    }

private:
    int scaled(int px) const { return scaleForDpi(px, dpi_); }
    Rect bar() const { return windowRect(a_.hwnd); }

    void placement() {
        // A normal start leaves the window minimized on the taskbar; open it as the user would.
        showWindow(a_);
        pump_.run(300ms);
        work_ = primaryWorkArea();
        dpi_ = dpiForWindow(a_.hwnd);
        panel_ = windowRect(a_.hwnd);
        out_ += fmt("work area %s\nwindow    %s (dpi %d)\n", rectText(work_), rectText(panel_), dpi_);
        out_ += fmt("docked bottom-right: %t\n", panel_.Right == work_.Right && panel_.Bottom == work_.Bottom);
        // The panel is as high as its scaled default unless the work area is lower: with 900
        // scaled and a work area of 700, 700 is expected.
        std::int64_t dockedHeight = std::min<std::int64_t>(scaled(defaultPanelHeight), work_.height());
        out_ += fmt("default panel height: %t\n", panel_.height() == dockedHeight);
        out_ += fmt("full panel on top by default: %t\n", isTopmost(a_.hwnd));
        // The bounds are recorded, saved and then read back from the file, so the next line shows
        // what was stored and not what is in memory.
        trackNormal(a_);
        persist(a_);
        out_ += fmt("persisted: bounds=%s\n", storedRectText(loadSettings(a_.sPath).Bounds));
        out_ += fmt("tray icon added: %t\n", addTrayIcon(a_));
        pump_.run(800ms);
    }

    void miniBar() {
        enterCompact(a_);
        pump_.run(300ms);
        Rect r = bar();
        out_ += fmt("mini bar  %s\n", rectText(r));
        out_ += fmt("mini bar size ok: %t\n", r.width() == scaled(compactWidth) && r.height() == scaled(defaultCompactHeight));
        int margin = scaled(compactMargin);
        out_ += fmt("mini bar bottom-right: %t\n", r.Right == work_.Right - margin && r.Bottom == work_.Bottom - margin);
        LONG_PTR style = styleOf(a_.hwnd);
        // A popup style alone would not prove it borderless; the caption bits must be gone too.
        out_ += fmt("mini bar borderless: %t\n", (style & WS_POPUP) != 0 && (style & WS_CAPTION) == 0);
        out_ += fmt("mini bar on top: %t\n", isTopmost(a_.hwnd));
    }

    void modeSwitches() {
        Rect r = bar();
        // Moves the bar 40 pixels in from the top left, away from its default corner. With a work
        // area starting at 0,0 and a bar of 300 by 60, moved_ is {40, 40, 340, 100}.
        moved_ = {work_.Left + 40, work_.Top + 40, toPixels(work_.Left + 40 + r.width()), toPixels(work_.Top + 40 + r.height())};
        setWindowPos(a_.hwnd, nullptr, moved_, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        pump_.run(200ms);
        // The new place is recorded before the switch to the full panel; the last check here
        // expects the bar to return to it.
        trackNormal(a_);
        enterFull(a_);
        pump_.run(300ms);
        // The panel must come back at exactly the rectangle measured in placement, with its
        // caption.
        out_ += fmt("full panel restored: %t (framed %t)\n", windowRect(a_.hwnd) == panel_, (styleOf(a_.hwnd) & WS_CAPTION) != 0);
        enterCompact(a_);
        pump_.run(300ms);
        out_ += fmt("mini bar position remembered: %t\n", bar() == moved_);
    }

    void dragging() {
        Rect start = bar();
        point cursor{start.Left + 12, start.Top + 12};
        // The drag reads this variable instead of the real mouse. The function holds a reference
        // to a local, so the system source has to be restored before this method returns.
        cursorPos = [&cursor] { return std::optional<point>(cursor); };

        startDrag(a_);
        pump_.run(100ms);
        endDrag(a_);
        out_ += fmt("click without drag leaves bar: %t\n", bar() == start && !a_.drag.active);

        startDrag(a_);
        cursor = {cursor.X - 150, cursor.Y - 90};
        pump_.run(150ms);
        // Measured before the release, so any correction made by endDrag does not count. From
        // 40,40 the bar should be at -110,-50 while held; the rectangle printed below is the one
        // after release.
        bool followed = bar() == shifted(start, -150, -90);
        endDrag(a_);
        out_ += fmt("drag follows cursor: %t (%s)\n", followed, rectText(bar()));
        out_ += fmt("drag ends on release: %t\n", !a_.drag.active);

        Rect before = bar();
        startDrag(a_);
        // 5000 pixels aims far past the lower right edge. The check covers those two edges and an
        // unchanged width.
        cursor = {cursor.X + 5000, cursor.Y + 5000};
        pump_.run(150ms);
        endDrag(a_);
        Rect after = bar();
        bool onScreen = after.Right <= work_.Right && after.Bottom <= work_.Bottom && after.width() == before.width();
        out_ += fmt("dragged past edge stays on screen: %t (%s)\n", onScreen, rectText(after));
        cursorPos = systemCursorPos;
    }

    // The title bar's minimize sends the bar to its taskbar button; a click on the
    // button brings it back where it was.
    void minimizing() {
        Rect before = bar();
        PostMessageW(a_.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        pump_.run(300ms);
        // The bar must be minimized but not hidden: a hidden window would have no taskbar button
        // to click.
        bool onTaskbar = IsWindowVisible(a_.hwnd) && IsIconic(a_.hwnd);
        PostMessageW(a_.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        pump_.run(300ms);
        out_ += fmt("taskbar click keeps the bar on screen: %t\n", onTaskbar && shownOnScreen(a_.hwnd) && bar() == before);
        Settings saved = loadSettings(a_.sPath);
        // An on-top choice missing from the file is printed as true.
        out_ += fmt("persisted compact: bounds=%s onTop=%t\n", storedRectText(saved.CompactBounds), saved.KeepOnTop.value_or(true));
    }

    void closing() {
        enterFull(a_);
        pump_.run(200ms);
        PostMessageW(a_.hwnd, WM_CLOSE, 0, 0);
        pump_.run(500ms);
        // Closing must leave the window alive but hidden, with the tray icon there to bring it
        // back.
        out_ += fmt("X hides to tray: %t\n", IsWindow(a_.hwnd) && !IsWindowVisible(a_.hwnd) && a_.trayAdded);
        // Posts the message a left click on the tray icon would send, so no real click is needed.
        PostMessageW(a_.hwnd, WM_APP_TRAY, 0, WM_LBUTTONUP);
        pump_.run(500ms);
        out_ += fmt("tray click shows window: %t\n", IsWindow(a_.hwnd) && shownOnScreen(a_.hwnd));
        PostMessageW(a_.hwnd, WM_APP_QUIT, 0, 0);
        // Only a WM_QUIT within ten seconds counts as a clean close.
        out_ += pump_.runUntilQuit(10s) ? "closed cleanly\n" : "FAIL close: the window did not close\n";
    }

    app& a_;
    std::string& out_;
    messagePump pump_;
    // The work area, the full panel as first opened, and the place the mini bar was moved to.
    Rect work_, panel_, moved_;
    int dpi_ = 96;
};

}  // namespace

std::string selfTest() {
    checkList report;
    report.text = fmt("Pellora Desktop %s selftest\n", buildVersion);
    auto dirs = checkUserFolders(report);
    checkConfig(report);
    checkEmbeddedUI(report);
    // The data protection check runs even without folders; the store check needs both to have
    // succeeded.
    if (checkDataProtection(report) && dirs) checkSecureStore(report, *dirs);
    checkBridge(report);
    return report.text;
}

std::string windowSelfTest() {
    auto dirs = resolveDirs();
    if (!dirs) return "FAIL dirs: " + dirs.error().text;
    // Its destructor runs on both ways out below, so a window the test left open is destroyed and
    // the global pointer cleared.
    windowTestApp test(*dirs);
    if (auto created = createWindow(test.a); !created) return "FAIL createWindow: " + created.error().text;
    std::string out;
    windowTest(test.a, out).run();
    return out;
}
