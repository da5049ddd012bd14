#include "reader_card_hold_windows.h"

#include <shellapi.h>

#include "app_windows.h"
#include "environment.h"
#include "minibar_windows.h"
#include "page_hooks_windows.h"
#include "reader_hooks_windows.h"
#include "reader_windows.h"
#include "settings_windows.h"
#include "tray_windows.h"
#include "window_windows.h"

// The recommendation card beside the chart: its hold, placement without focus, yielding
// and the tray's review offer. Every call into the window system or the page may run
// other main-thread work, so the host, its serials and fences are checked again after it.

namespace {

// SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED.
constexpr UINT refreshFrameFlags = 0x37;


class windowActivationStyle final : public readerActivationStyle {
public:
    explicit windowActivationStyle(HWND window) : window_(window) {}
    std::optional<std::uint32_t> read() override {
        SetLastError(0);
        LONG_PTR style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
        if (style == 0 && GetLastError() != 0) return std::nullopt;
        return static_cast<std::uint32_t>(style);
    }
    bool write(std::uint32_t style) override {
        SetLastError(0);
        LONG_PTR before = SetWindowLongPtrW(window_, GWL_EXSTYLE, static_cast<LONG_PTR>(style));
        return before != 0 || GetLastError() == 0;
    }
    bool refresh() override { return SetWindowPos(window_, nullptr, 0, 0, 0, 0, refreshFrameFlags) != FALSE; }

private:
    HWND window_;
};

bool setAutomaticActivation(app& a, bool on) {
    if (!a.hwnd) return !on;
    windowActivationStyle style(a.hwnd);
    return a.readerActivation.set(style, on);
}

std::optional<Rect> workAreaNear(const Rect& r) {
    RECT query{r.Left, r.Top, r.Right, r.Bottom};
    return monitorWorkArea(MonitorFromRect(&query, MONITOR_DEFAULTTONEAREST));
}

DWORD processOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// False also when the question cannot be answered: the worker's own windows are never
// yielded to, and an unknown one is treated like them.
bool outsideWorkerJob(const readerHost& host, HWND window) {
    if (!host.process) return false;
    auto inJob = readerProcessInJob(*host.process, processOf(window));
    return inJob && !*inJob;
}

bool visibleAndRestored(HWND window) { return IsWindowVisible(window) && !IsIconic(window); }

// The card (if any) and the lease a yield was started under.
struct yieldFence {
    std::string cardID;
    std::int64_t epoch = 0;
    std::int64_t practiceID = 0;
    std::uint64_t generation = 0;

    static yieldFence capture(const readerHost& host, std::string card) {
        return {std::move(card), host.config.Epoch, host.config.PracticeID, host.generation};
    }
    bool current(const readerHost& host) const {
        if (host.closed || host.generation != generation || host.paused || !host.configurationReady()) return false;
        if (host.config.Epoch != epoch || host.config.PracticeID != practiceID) return false;
        if (cardID.empty()) return true;
        return host.recommendations.current({cardID, epoch, practiceID}, host.settings().wallNow(), host.config).has_value();
    }
};

// The window makes way for the chart: no-activate style off, minimised to the taskbar
// (which releases the hold), the page runtime in step.
bool yieldWindow(app& a, const std::shared_ptr<readerHost>& host, HWND foreground, const std::string& card) {
    yieldFence fence = yieldFence::capture(*host, card);
    auto stillValid = [&a, host, foreground, fence] {
        return GetForegroundWindow() == foreground && a.reader == host && !a.drag.active && fence.current(*host);
    };
    return host->yieldRecovery.yield(card, stillValid,
                                     {
                                         [&a] { return setAutomaticActivation(a, false); },
                                         [&a, host] {
                                             host->autoShown = false;
                                             minimizeTaskbarWindow(a);
                                             return true;
                                         },
                                         [&a] {
                                             syncPageRuntime(a, false);
                                             return true;
                                         },
                                     });
}

std::string visibleCardID(const readerHost& host) {
    const auto& visible = host.recommendations.visible();
    return visible ? visible->Cue.RecommendationID : std::string();
}

// The window's part of dropping the last cue.
void readerCueGone(app& a) {
    auto host = readerLiveHost(a);
    if (!host) return;
    std::uint64_t generation = host->generation;
    auto unchanged = [&] { return a.reader == host && !host->closed && host->generation == generation && !host->cue; };
    clearReaderTrayAttention(a);
    if (!unchanged()) return;
    setAutomaticActivation(a, false);
    if (!unchanged()) return;
    host->dispatch("reader:cue", nullptr);
    if (!unchanged() || !host->autoShown) return;
    host->autoShown = false;
    if (GetForegroundWindow() != a.hwnd) hideToTray(a);
}

}  // namespace

readerJobQuery readerProcessInJob = readerJobOwnsProcess;

std::shared_ptr<readerHost> readerLiveHost(app& a) {
    if (a.reader && !a.reader->closed) return a.reader;
    return nullptr;
}

HWND readerForeignForeground(app& a) {
    HWND fg = GetForegroundWindow();
    if (!fg || fg == a.hwnd) return nullptr;
    DWORD pid = processOf(fg);
    if (pid == 0 || pid == GetCurrentProcessId()) return nullptr;
    return fg;
}

readerPresentationFence readerPresentationFence::capture(app& a) {
    auto host = readerLiveHost(a);
    if (!host) return {};
    return {host, host->cueVersion, host->generation};
}

bool readerPresentationFence::current(app& a) const {
    if (!host || a.reader != host || host->closed || !host->cue) return false;
    if (host->cueVersion != cueVersion || host->generation != generation) return false;
    return validateReaderCue(host->paused, host->settings().wallNow(), host->config, *host->cue).has_value();
}

void attachReaderCard(app& a, readerHostSettings& s) {
    app* target = &a;
    s.card.beginHold = [target](const Rect& source) { beginReaderCardHold(*target, source); };
    s.card.holdConfirmed = [target] { readerCardHoldConfirmed(*target); };
    s.card.cueGone = [target] { readerCueGone(*target); };
}

std::optional<Rect> clientRectOnScreen(HWND window) {
    RECT r{};
    if (!window || !GetClientRect(window, &r)) return std::nullopt;
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    if (!ClientToScreen(window, &corners[0]) || !ClientToScreen(window, &corners[1])) return std::nullopt;
    return Rect{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// ---- the hold ----

void beginReaderCardHold(app& a, const Rect& source) {
    auto host = readerLiveHost(a);
    if (!host || host->cardHold.blocks() || source.empty() || !host->recommendations.visible() || !pageRuntimeReady(a))
        return;
    readerPresentationFence fence = readerPresentationFence::capture(a);
    HWND fg = GetForegroundWindow();
    if (!fg || fg == a.hwnd || !fence.current(a)) return;
    auto client = clientRectOnScreen(fg);
    if (!client || *client != source) return;
    if (GetForegroundWindow() != fg || a.reader != host || !fence.current(a)) return;
    host->beginCardHold(source);
}

void readerCardHoldConfirmed(app& a) {
    auto host = readerLiveHost(a);
    if (!host) return;
    if (!host->cardHoldCurrent()) {
        host->releaseCardHold();
        return;
    }
    nlohmann::json payload = readerRecommendationPayload(host->recommendations.visible()->Cue);
    std::int64_t serial = host->cardHold.serial;
    auto unchanged = [&] { return a.reader == host && host->cardHold.serial == serial; };
    host->dispatch("reader:holding", {{"epoch", host->epoch}, {"held", true}});
    if (!unchanged() || !host->cardHoldCurrent()) return;
    host->dispatch("reader:recommendation", payload);
    if (!showHeldReaderCard(a) && unchanged()) host->releaseCardHold();
}

bool readerCuePresented(app& a) {
    if (!pageRuntimeReady(a) || !visibleAndRestored(a.hwnd)) return false;
    return (GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

bool showHeldReaderCard(app& a) {
    auto host = readerLiveHost(a);
    if (!host || !host->cardHoldCurrent() || !pageRuntimeReady(a)) return false;
    std::int64_t serial = host->cardHold.serial;
    auto stillCurrent = [&] { return a.reader == host && host->cardHold.serial == serial && host->cardHoldCurrent(); };
    Rect source = host->cardHold.source;
    auto work = workAreaNear(source);
    if (!work) return false;
    if (visibleAndRestored(a.hwnd)) {
        Rect r = windowRect(a.hwnd);
        setWindowPos(a.hwnd, HWND_TOPMOST, r, SWP_NOACTIVATE);
        return stillCurrent() && readerCuePresented(a);
    }
    pixelSize bar = compactSize(a);
    auto place = readerCardPlacement(*work, source, bar.width, bar.height, true);
    if (!place) return false;
    clearReaderTrayAttention(a);
    if (!stillCurrent()) return false;
    // From here on a card that does not reach the screen takes its reveal back.
    auto undo = [&] {
        if (stillCurrent()) {
            host->autoShown = false;
            setAutomaticActivation(a, false);
        }
        return false;
    };
    host->autoShown = true;
    host->source = source;
    ShowWindow(a.hwnd, SW_HIDE);
    if (!stillCurrent()) return undo();
    trackNormal(a);
    if (!a.compact) a.compactH = 0;
    a.compact = true;
    setFrameStyle(a, true);
    if (!setAutomaticActivation(a, true) || !stillCurrent()) return undo();
    notifyMode(a);
    if (!stillCurrent()) return undo();
    setWindowPos(a.hwnd, HWND_TOPMOST, *place, SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (!stillCurrent()) return undo();
    ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
    // A minimised window comes back at its restored place; the card's place wins.
    if (windowRect(a.hwnd) != *place) setWindowPos(a.hwnd, HWND_TOPMOST, *place, SWP_NOACTIVATE);
    if (stillCurrent() && readerCuePresented(a)) return true;
    return undo();
}

// ---- yielding ----

void resumeObscuredReaderCard(app& a) {
    auto host = readerLiveHost(a);
    if (!host || !host->cardHoldCurrent()) return;
    std::int64_t serial = host->cardHold.serial;
    if (!visibleAndRestored(a.hwnd)) {
        host->yieldRecovery.cancel();
        host->releaseCardHold();
        return;
    }
    HWND fg = readerForeignForeground(a);
    if (!fg || !outsideWorkerJob(*host, fg)) return;
    Rect window = windowRect(a.hwnd), front = windowRect(fg);
    if (!visibleAndRestored(fg)) return;
    bool above = readerWindowAbove(reinterpret_cast<readerWindowHandle>(a.hwnd), reinterpret_cast<readerWindowHandle>(fg),
                                   [](readerWindowHandle w) {
                                       return reinterpret_cast<readerWindowHandle>(GetWindow(reinterpret_cast<HWND>(w), GW_HWNDPREV));
                                   });
    if (!readerHoldObscured(true, true, false, true, above, window, front)) return;
    if (GetForegroundWindow() != fg || a.reader != host || host->cardHold.serial != serial || !host->cardHoldCurrent())
        return;
    host->yieldRecovery.cancel();
    minimizeTaskbarWindow(a);
}

void yieldReaderOverlay(app& a) {
    auto host = readerLiveHost(a);
    if (!host) return;
    readerOverlayView v;
    v.hostExists = true;
    v.holdBlocks = host->cardHold.blocks();
    v.processExists = host->process != nullptr;
    v.configReady = host->configurationReady();
    v.paused = host->paused;
    v.windowVisible = IsWindowVisible(a.hwnd) != FALSE;
    v.windowMinimised = IsIconic(a.hwnd) != FALSE;
    HWND fg = GetForegroundWindow();
    DWORD pid = fg ? processOf(fg) : 0;
    v.foregroundExists = fg != nullptr;
    v.foregroundIsMain = fg == a.hwnd;
    v.foregroundProcessKnown = pid != 0;
    v.foregroundIsThisProcess = pid == GetCurrentProcessId();
    v.window = windowRect(a.hwnd);
    v.foregroundClient = clientRectOnScreen(fg).value_or(Rect{});
    if (!readerOverlayMayYield(v) || !outsideWorkerJob(*host, fg)) return;
    if (GetForegroundWindow() != fg || a.reader != host) return;
    std::string card = a.compact ? visibleCardID(*host) : std::string();
    yieldWindow(a, host, fg, card);
}

void yieldUnfittedReaderCard(app& a) {
    auto host = readerLiveHost(a);
    if (!host || !host->autoShown || !a.compact || a.drag.active) return;
    HWND fg = readerForeignForeground(a);
    std::string card = visibleCardID(*host);
    if (!fg || card.empty()) return;
    yieldFence fence = yieldFence::capture(*host, card);
    if (!yieldWindow(a, host, fg, card)) return;
    if (GetForegroundWindow() == fg && a.reader == host && !a.drag.active && fence.current(*host))
        readerFallbackForSource(a, host->source);
}

// ---- what the window, the mini bar and the tray ask ----

void releaseReaderCardHold(app& a) {
    if (auto host = readerLiveHost(a)) host->releaseCardHold();
}

bool readerCardHoldCurrent(app& a) {
    auto host = readerLiveHost(a);
    return host && host->cardHoldCurrent();
}

bool readerCardAutoShown(app& a) {
    auto host = readerLiveHost(a);
    return host && host->autoShown;
}

void clearReaderAutoShown(app& a) {
    if (auto host = readerLiveHost(a)) host->autoShown = false;
}

bool releaseReaderActivation(app& a) { return setAutomaticActivation(a, false); }

void cancelReaderYieldRecovery(app& a) {
    if (auto host = readerLiveHost(a)) host->yieldRecovery.cancel();
}

void constrainReaderReveal(app& a, WINDOWPOS& pos) {
    auto host = readerLiveHost(a);
    if (!host || pos.hwnd != a.hwnd || !host->autoShown) return;
    pixelSize bar = compactSize(a);
    readerRevealRequest r;
    r.hostAutoShown = true;
    r.compact = a.compact;
    r.dragging = a.drag.active;
    r.windowVisible = IsWindowVisible(a.hwnd) != FALSE;
    r.windowMinimised = IsIconic(a.hwnd) != FALSE;
    r.holdCurrent = host->cardHoldCurrent();
    r.flags = pos.flags;
    r.width = bar.width;
    r.height = bar.height;
    r.work = workAreaNear(host->source).value_or(Rect{});
    r.anchor = host->source;
    auto reveal = readerConstrainedReveal(r);
    if (!reveal) return;
    pos.flags = reveal->flags;
    if (reveal->position && (pos.flags & SWP_SHOWWINDOW)) {
        pos.x = reveal->position->Left;
        pos.y = reveal->position->Top;
        pos.cx = static_cast<int>(reveal->position->width());
        pos.cy = static_cast<int>(reveal->position->height());
    }
}

std::optional<Rect> readerCardBarPlacement(app& a, pixelSize bar) {
    auto host = readerLiveHost(a);
    if (!host || !host->autoShown) return std::nullopt;
    auto work = workAreaNear(host->source);
    if (!work) return std::nullopt;
    return readerCardPlacement(*work, host->source, bar.width, bar.height, host->cardHoldCurrent());
}

// ---- review ----

bool selectReaderReview(app& a, std::optional<readerRecommendationGesture> offer) {
    auto host = readerLiveHost(a);
    if (!host || host->chart.pending) return false;
    auto target = offer ? offer : host->visibleGesture();
    if (!target) return false;
    auto current = [&] { return host->recommendations.current(*target, host->settings().wallNow(), host->config).has_value(); };
    if (!current()) return false;
    host->yieldRecovery.cancel();
    if (!setAutomaticActivation(a, false) || a.reader != host || !current()) return false;
    showWindow(a);
    enterFull(a);
    notifyMode(a);
    return true;
}

void offerReaderReview(app& a) {
    if (auto host = readerLiveHost(a)) host->reviewOffer = host->visibleGesture();
}

bool readerReviewOffered(app& a) {
    auto host = readerLiveHost(a);
    return host && host->reviewOffer.has_value();
}

void dropReaderReviewOffer(app& a) {
    if (auto host = readerLiveHost(a)) host->reviewOffer.reset();
}

void selectOfferedReaderReview(app& a) {
    auto host = readerLiveHost(a);
    if (!host) return;
    auto offer = std::exchange(host->reviewOffer, std::nullopt);
    selectReaderReview(a, offer);
}

// The balloon that announces a card which cannot be shown beside the chart, on the
// program's tray icon.

namespace {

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
    std::string previous = std::exchange(host->fallbackNotice, card);
    std::string title = windowTitle();
    if (!sendReaderTrayNotice(a, {title + readerBalloonTooltipSuffix, readerBalloonTitle, readerBalloonText})) {
        if (host->fallbackNotice == card) host->fallbackNotice = previous;
        return false;
    }
    if (a.reader != host || host->fallbackNotice != card) return false;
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
    if (a.trayAdded && !sendReaderTrayNotice(a, {windowTitle(), "", ""})) return false;
    if (a.reader != host || host->generation != generation || host->cueVersion != cueVersion) return true;
    host->trayBalloon = false;
    return true;
}
