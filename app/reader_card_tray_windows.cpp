/*
 * Puts a balloon for the visible card on the tray icon and takes it away again. The entry point
 * for a source rectangle first makes sure that the foreground window still fills exactly that
 * rectangle, then hands over to the function that sends one notice per card. Both sending and
 * clearing go through a replaceable function pointer, and the host and its counters are compared
 * again after the send.
 */
#include "app_windows.h"

#include <shellapi.h>

#include "environment.h"
#include "reader_card_windows.h"
#include "reader_windows.h"
#include "tray_windows.h"

// The balloon that announces a card which cannot be shown beside the chart, on the
// program's tray icon.

namespace {

// NIM_MODIFY finds the icon by window and this id, so it has to equal the id under which the icon
// was added.
constexpr UINT trayIconID = 1;

}  // namespace

bool systemReaderTrayNotice(app& a, const readerTrayNotice& notice) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = a.hwnd;
    nid.uID = trayIconID;
    nid.uFlags = NIF_TIP | NIF_INFO;
    copyUTF16(nid.szTip, notice.tooltip);
    copyUTF16(nid.szInfoTitle, notice.title);
    copyUTF16(nid.szInfo, notice.text);
    nid.dwInfoFlags = NIIF_NONE;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

readerTrayNoticeSender sendReaderTrayNotice = systemReaderTrayNotice;

void readerFallbackForSource(app& a, const Rect& source) {
    auto host = readerLiveHost(a);
    if (!host || source.empty()) return;
    readerPresentationFence fence = readerPresentationFence::capture(a);
    std::uint64_t yieldSerial = host->yieldRecovery.serial;
    if (!fence.current(a)) return;
    HWND fg = readerForeignForeground(a);
    if (!fg) return;
    auto client = clientRectOnScreen(fg);
    if (!client || a.reader != host || a.drag.active || host->yieldRecovery.serial != yieldSerial ||
        GetForegroundWindow() != fg || *client != source)
        return;
    if (fence.current(a)) readerTrayAttention(a);
}

bool readerTrayAttention(app& a) {
    auto host = readerLiveHost(a);
    if (!host || !a.trayAdded) return false;
    readerPresentationFence fence = readerPresentationFence::capture(a);
    std::uint64_t yieldSerial = host->yieldRecovery.serial;
    HWND fg = GetForegroundWindow();
    if (!fence.current(a)) return false;
    const auto& visible = host->recommendations.visible();
    if (!visible || visible->Cue.RecommendationID.empty() || !host->cue ||
        readerRecommendationSemantic(*host->cue) != visible->Semantic)
        return false;
    std::string card = visible->Cue.RecommendationID;
    if (host->fallbackNotice == card) return false;
    // The card is recorded before the send, so a nested call for the same card stops at the check
    // above. A failed send puts the previous value back, which allows another try.
    std::string previous = std::exchange(host->fallbackNotice, card);
    std::string title = windowTitle();
    if (!sendReaderTrayNotice(a, {title + readerBalloonTooltipSuffix, readerBalloonTitle, readerBalloonText})) {
        if (host->fallbackNotice == card) host->fallbackNotice = previous;
        return false;
    }
    if (a.reader != host || host->fallbackNotice != card) return false;
    // Set before the last check, because clearing returns early while this flag is false.
    host->trayBalloon = true;
    if (!fence.current(a) || GetForegroundWindow() != fg || host->yieldRecovery.serial != yieldSerial) {
        clearReaderTrayAttention(a);
        return false;
    }
    return true;
}

bool clearReaderTrayAttention(app& a) {
    auto host = readerLiveHost(a);
    if (!host || !host->trayBalloon) return true;
    std::uint64_t generation = host->generation, cueVersion = host->cueVersion;
    // An empty balloon text removes the balloon. When the send fails the flag stays set, so the
    // next call tries again.
    if (a.trayAdded && !sendReaderTrayNotice(a, {windowTitle(), "", ""})) return false;
    if (a.reader != host || host->generation != generation || host->cueVersion != cueVersion) return true;
    host->trayBalloon = false;
    return true;
}
