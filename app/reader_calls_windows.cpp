#include "reader_calls_windows.h"

#include <thread>

#include "app_windows.h"
#include "build_settings.h"
#include "hostcalls_windows.h"
#include "minibar_windows.h"
#include "reader_diagnostics.h"
#include "reader_hooks_windows.h"
#include "reader_windows.h"
#include "startup_windows.h"
#include "tray_windows.h"

using nlohmann::json;

namespace {

using readerAnswer = result<json>;
using hostRef = std::shared_ptr<readerHost>;

readerAnswer refused(std::string_view code) { return std::unexpected(error{std::string(code)}); }
json accepted(bool yes) { return {{"accepted", yes}}; }

readerWallTime wallNow(const readerHost& h) { return h.settings().wallNow(); }

// The host is still the application's: a step that reached the page or the window may
// have closed it meanwhile.
bool unchanged(app& a, const hostRef& h) { return a.reader == h; }

// Ends the chart scope without failure; publishes only when its state changed.
void clearReaderChart(readerHost& h) {
    if (h.chart.end(false)) h.publishChart();
    h.recommendations.endChart();
}

void resetReaderRecommendations(readerHost& h) {
    clearReaderChart(h);
    h.clearRecommendationCard();
}

// With no card visible this is the zero gesture, and acknowledge decides what becomes of it.
readerRecommendationGesture visibleGesture(const readerHost& h) {
    readerRecommendationGesture g;
    if (const auto& shown = h.recommendations.visible()) {
        g.RecommendationID = shown->Cue.RecommendationID;
        g.Epoch = shown->Cue.Epoch;
        g.PracticeID = shown->Cue.PracticeID;
    }
    return g;
}

readerAnswer configure(app& a, const hostRef& h, const rpcMessage& m) {
    if (m.Params.size() != 1) return refused("invalid_configuration");
    std::string text;
    try {
        // The validator works on text, and this same text is kept as h->raw once it is accepted.
        text = m.Params[0].dump();
    } catch (const json::exception&) {  // a text that is not UTF-8
        return refused("invalid_configuration");
    }
    readerConfigResult checked = validateReaderConfig(text, h->epoch, wallNow(*h));
    // Runs only when the configuration itself passed, so the first error is the one that stays.
    if (checked.error.empty()) checked.error = validateReaderMatchingSource(a.cfg.SupabaseURL, buildEnvironment, checked.config);
    if (!checked.error.empty()) {
        // A rejected configuration does not leave the earlier one in force: the host is stopped
        // and its configuration emptied. The epoch stays, and the page gets a normal answer with
        // accepted false, not an error.
        resetReaderRecommendations(*h);
        h->diagnostic("READER_CONFIG_REJECT");
        h->stop();
        h->config = {};
        h->raw.clear();
        h->setState("unavailable");
        return json{{"accepted", false}, {"status", "unavailable"}, {"epoch", h->epoch}};
    }
    resetReaderRecommendations(*h);
    h->diagnostic("READER_RECONFIGURE");
    dropReaderReviewOffer(a);
    bool nowReady = checked.config.Status == "ready";
    // Only a change from not ready to ready gets by without stop(), so a running process can take
    // the new configuration below. Ready to ready, ready to empty and empty to empty all stop. The
    // old state must be asked for before h->config is replaced.
    if (h->configurationReady() || !nowReady) {
        h->stop();
        h->warmup.clearRetry();
    } else {
        h->clearCuePreservingReview();
    }
    h->epoch = checked.config.Epoch;
    h->syncFence();
    // The configuration is moved from here on, so its epoch and readiness were taken beforehand.
    h->config = std::move(checked.config);
    h->raw = std::move(text);
    if (nowReady && h->process && h->process->ready) h->configureProcess();
    // Pause wins over readiness: the new configuration is stored, but start() is not called while
    // paused.
    if (h->paused) h->setState("paused");
    else if (nowReady) h->start();
    else h->setState("empty");
    return json{{"accepted", true}, {"status", h->status}, {"epoch", h->epoch}};
}

readerAnswer revoke(app& a, const hostRef& h, const rpcMessage& m) {
    // Checked before anything is touched, so a stale or malformed epoch leaves the host as it was.
    auto epoch = readerRevokeEpoch(m, h->epoch);
    if (!epoch) return refused("invalid_epoch");
    resetReaderRecommendations(*h);
    h->diagnostic("READER_REVOKE");
    // Taken before the configuration is emptied, because the choice below and the retry reset
    // depend on what was there.
    bool wasReady = h->configurationReady();
    dropReaderReviewOffer(a);
    h->config = {};
    h->raw.clear();
    if (wasReady) {
        h->stop();
    } else {
        h->clearCuePreservingReview();
        // Without a stop the process lives on, so it has to be told of the new epoch itself.
        if (h->process && h->process->ready) h->send(readerRevokeCommand(*epoch));
    }
    h->epoch = *epoch;
    h->syncFence();
    h->setState("signed_out");
    if (wasReady) h->warmup.clearRetry();
    // Runs on both paths, after the new epoch and the signed-out state are in place.
    h->start();
    return json{{"accepted", true}, {"epoch", *epoch}};
}

readerAnswer pause(app& a, const rpcMessage& m) {
    auto paused = readerFlagArgument(m);
    if (!paused) return refused("invalid_pause");
    pauseReader(a, *paused);
    return json{{"paused", *paused}};
}

readerAnswer dismiss(app& a, const hostRef& h, const rpcMessage& m) {
    if (h->chart.pending) return accepted(false);
    readerRecommendationGesture target = visibleGesture(*h);
    // Without arguments the visible card is the target. Arguments that do not decode are refused
    // and do not fall back to that card, so a bad call cannot dismiss something it did not name.
    if (!m.Params.empty()) {
        auto given = readerSingleGesture(m);
        if (!given) return accepted(false);
        target = *given;
    }
    bool done = h->recommendations.acknowledge(target, wallNow(*h), h->config).has_value();
    if (done) {
        h->dispatch("reader:acknowledged", readerGestureJSON(target));
        // The host is compared before each step, since the event, and then the clearing, may have
        // replaced it. The answer still says accepted, because the acknowledgement itself took
        // place.
        if (unchanged(a, h)) h->clearCuePreservingReview();
        if (unchanged(a, h)) releaseReaderCardHold(a);
    }
    return accepted(done);
}

readerAnswer review(app& a, const hostRef& h, const rpcMessage& m) {
    if (h->chart.pending) return accepted(false);
    // A call without arguments leaves the choice to selectReaderReview; one with a gesture enrolls
    // exactly that recommendation.
    if (m.Params.empty()) return accepted(selectReaderReview(a));
    auto gesture = readerSingleGesture(m);
    if (!gesture) return accepted(false);
    return accepted(enrollReaderRecommendation(a, *gesture));
}

bool chartCanBegin(const readerHost& h, const readerChartGesture& g) {
    return readerChartCanBegin(h.paused, h.process && h.process->ready, h.warmup.status(), g.Epoch, g.PracticeID,
                               wallNow(h), h.config);
}

readerAnswer newChart(app& a, const hostRef& h, const rpcMessage& m) {
    if (m.Params.size() != 1) return accepted(false);
    auto gesture = param<readerChartGesture>(m, 0);
    if (!gesture || gesture->Epoch != h->epoch || h->chart.pending || !chartCanBegin(*h, *gesture)) return accepted(false);
    std::int64_t epoch = h->epoch;
    h->chart.begin(h->settings().steadyNow());
    // Identifies this attempt. If another chart begins while the card is being cleared, its serial
    // differs and sameScope turns false.
    std::int64_t serial = h->chart.serial;
    h->clearRecommendationCard();
    auto sameScope = [&] { return unchanged(a, h) && h->chart.pending && h->chart.serial == serial; };
    // Everything is checked a second time because clearing the card may have changed the host, the
    // epoch or the readiness.
    if (!(sameScope() && h->epoch == epoch) || !chartCanBegin(*h, *gesture)) {
        // Failure is recorded only while the pending chart is still this one; otherwise the state
        // belongs to someone else and is left alone.
        if (sameScope()) {
            h->stop();
            h->chart.failed = true;
            h->publishChart();
        }
        return accepted(false);
    }
    h->publishChart();
    h->send(readerChartResetCommand(h->epoch, serial));
    // A chart that has already become active counts as taken, as well as one still pending.
    bool taken = unchanged(a, h) && h->chart.serial == serial && (h->chart.pending || h->chart.active);
    if (!taken && unchanged(a, h)) {
        h->chart.failed = true;
        h->publishChart();
    }
    return json{{"accepted", taken}, {"epoch", h->epoch}, {"practiceId", h->config.PracticeID}, {"serial", serial}};
}

// The save runs on a task of its own; its answer reaches the page from the main thread,
// and is dropped once the program is closing.
void saveTrace(app& a, const hostRef& h, std::int64_t id) {
    // All that the task needs is captured up front, so it does not use the host. The application
    // pointer is only passed on to the queued step and is not followed on this thread.
    std::thread([ring = h->trace, logs = joinPath(a.dirs.Local, "logs"), queue = a.mainThread(), ap = &a, id] {
        auto folder = diskReaderTraceFolder(logs);
        result<readerTraceSaved> saved = saveReaderTrace(ring.get(), *folder, readerTraceClock::now());
        queue->onUI([ap, id, saved = std::move(saved)] {
            if (!saved) return resolve(*ap, id, refused(readerTraceErrorCode(saved.error())));
            resolve(*ap, id, json{{"saved", true}, {"file", saved->file}, {"records", saved->records}});
        });
    }).detach();
}

readerAnswer startOnLogin(app& a, const rpcMessage& m) {
    auto enabled = readerFlagArgument(m);
    if (!enabled) return refused("invalid_preference");
    // The answer reports the state setStartup returned, not the one asked for, so a change that
    // did not take effect shows. The event carries the same state.
    startupSetting now = setStartup(*enabled);
    json state = {{"enabled", now.enabled}, {"available", now.available}};
    dispatchReader(a, "reader:startup", state);
    return state;
}

}  // namespace

std::string_view readerCallsEnvironment = buildEnvironment;

void readerRPC(app& a, const rpcMessage& m) {
    if (m.Method == "plReaderReview") {
        logReaderDiagnostic(a.log.get(), readerCallsEnvironment, "READER_REVIEW_RPC_REQUEST");
        if (!a.reader) logReaderDiagnostic(a.log.get(), readerCallsEnvironment, "READER_REVIEW_REJECT_STATUS");
    }
    hostRef h = a.reader;
    if (!h) return resolve(a, m.ID, refused("reader_unavailable"));
    const std::string& name = m.Method;
    readerAnswer answer = refused("unknown method");
    if (name == "plReaderConfigure") answer = configure(a, h, m);
    else if (name == "plReaderRevoke") answer = revoke(a, h, m);
    else if (name == "plReaderPause") answer = pause(a, m);
    else if (name == "plReaderDismiss") answer = dismiss(a, h, m);
    else if (name == "plReaderReview") answer = review(a, h, m);
    else if (name == "plReaderNewChart") answer = newChart(a, h, m);
    else if (name == "plReaderSaveTrace") return saveTrace(a, h, m.ID);
    else if (name == "plSetStartOnLogin") answer = startOnLogin(a, m);
    else if (name == "plToggleReaderDebug") {
        toggleReaderDebug(a);
        answer = json(nullptr);
    }
    resolve(a, m.ID, answer);
}

json readerInfo(app& a) {
    // Without a host the defaults are used; the startup and shortcut values are filled in either
    // way.
    readerInfoInput in = a.reader ? a.reader->infoInput() : readerInfoInput{};
    startupSetting startup = startupState();
    in.startOnLogin = startup.enabled;
    in.startOnLoginAvailable = startup.available;
    in.debugShortcutRegistered = a.readerShortcut;
    return readerInfo(in);
}

bool enrollReaderRecommendation(app& a, const readerRecommendationGesture& gesture) {
    hostRef h = a.reader;
    // Tested before any side effect, so an outdated gesture neither cancels the recovery nor
    // releases the activation.
    if (!h || h->chart.pending || !h->recommendations.current(gesture, wallNow(*h), h->config)) return false;
    cancelReaderYieldRecovery(a);
    if (!releaseReaderActivation(a) || !unchanged(a, h)) return false;
    // The time is read again, so a recommendation that went out of date during the release can
    // still be refused here.
    auto acknowledged = h->recommendations.acknowledge(gesture, wallNow(*h), h->config);
    if (!acknowledged) return false;
    h->dispatch("reader:acknowledged", readerGestureJSON(gesture));
    // The event may have changed the configuration as well as the host, so the cue is checked
    // against the present one before it is enrolled.
    if (!unchanged(a, h) || !retainedReaderCue(wallNow(*h), h->config, *acknowledged)) return false;
    // Counted only once the enrollment goes ahead, so refused attempts use up no number; after 4,
    // the next payload carries 5.
    ++h->reviewSequence;
    json payload = readerRecommendationPayload(*acknowledged);
    payload["selectionId"] = h->reviewSequence;
    h->dispatch("reader:enroll", payload);
    // The page already has the selection, but the card and the window are touched only if the host
    // is still the same.
    if (!unchanged(a, h)) return false;
    h->clearCuePreservingReview();
    releaseReaderCardHold(a);
    showWindow(a);
    enterFull(a);
    notifyMode(a);
    return true;
}
