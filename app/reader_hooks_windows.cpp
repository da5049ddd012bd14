#include "reader_hooks_windows.h"

#include "app_windows.h"
#include "hostcalls_windows.h"
#include "reader_windows.h"
#include "tray_windows.h"

// The reader supervision's side of the window: the host's life from the window's creation
// to its destruction, the timer, the hotkeys, the debug view and pausing.

namespace {

constexpr UINT hotkeyModifiers = MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT;  // 0x4006
constexpr UINT debugHotkeyKey = VK_OEM_PERIOD;                              // shown as Ctrl+Shift+>
constexpr UINT reviewHotkeyKey = 'R';

}  // namespace

bool readerExists(app& a) { return a.reader != nullptr; }

void initReader(app& a) {
    readerHostSettings s = makeReaderHostSettings([queue = a.mainThread()](std::function<void()> fn) { queue->onUI(std::move(fn)); },
                                                  a.log);
    app* ap = &a;
    s.publish = [ap](std::string_view type, const nlohmann::json& payload) { dispatchReader(*ap, type, payload); };
    s.hideWindow = [ap] { ShowWindow(ap->hwnd, SW_HIDE); };
    // Has to fill in the settings before they are moved into the host.
    attachReaderCard(a, s);
    a.reader = std::make_shared<readerHost>(std::move(s));
    SetTimer(a.hwnd, readerTimerID, 100, nullptr);
    a.reader->start();
}

void registerReaderHotkeys(app& a) {
    if (!a.reader || !a.chromium) return;
    a.readerShortcut = RegisterHotKey(a.hwnd, readerDebugHotkeyID, hotkeyModifiers, debugHotkeyKey) != FALSE;
    a.reader->reviewShortcut = RegisterHotKey(a.hwnd, readerReviewHotkeyID, hotkeyModifiers, reviewHotkeyKey) != FALSE;
}

void closeReader(app& a) {
    // The hold is released and the page's recommendation cleared while a.reader is still set; the
    // local pointer keeps the host alive through close.
    if (auto host = a.reader) {
        cancelReaderYieldRecovery(a);
        releaseReaderCardHold(a);
        host->dispatch("reader:recommendation", nullptr);
        host->close();
        a.reader.reset();
    }
    if (a.hwnd) {
        UnregisterHotKey(a.hwnd, readerDebugHotkeyID);
        UnregisterHotKey(a.hwnd, readerReviewHotkeyID);
        KillTimer(a.hwnd, readerTimerID);
    }
    a.readerShortcut = false;
}

void readerTick(app& a) {
    auto host = a.reader;
    if (!host) return;
    resumeObscuredReaderCard(a);
    yieldReaderOverlay(a);
    // If the steps above closed or replaced the reader, the old host, kept alive by the local
    // pointer, must not tick.
    if (a.reader != host) return;
    host->tick();
}

void toggleReaderDebug(app& a) {
    // An embedded page is enough: the toggle also works while the page still loads.
    if (!a.chromium) return;
    cancelReaderYieldRecovery(a);
    if (!releaseReaderActivation(a)) return;
    a.readerDebug = !a.readerDebug;
    showWindow(a);
    if (a.readerDebug && a.reader) a.reader->publishEngine();
    dispatchReader(a, "reader:debug-toggle", nlohmann::json{{"open", a.readerDebug}});
}

bool readerPaused(app& a) { return a.reader && a.reader->paused; }

void pauseReader(app& a, bool paused) {
    auto host = a.reader;
    if (!host) return;
    dropReaderReviewOffer(a);
    host->pause(paused);
}
