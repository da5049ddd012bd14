#include "reader_windows.h"

#include <bcrypt.h>

#include <thread>

#include "build_settings.h"
#include "reader_digest.h"
#include "reader_bundle.h"
#include "reader_bundle_windows.h"
#include "reader_diagnostics.h"

namespace {

// A zero NTSTATUS is success, hence the comparison. The null algorithm handle is allowed because
// the flag asks for the system's preferred generator.
bool systemRandom(std::span<std::uint8_t> bytes) {
    return BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace

readerHostSettings makeReaderHostSettings(readerPost post, std::shared_ptr<appLog> log) {
    readerHostSettings s;
    s.environment = buildEnvironment;
    s.version = buildVersion;
    s.manifestDigest = readerManifestDigest;
    s.bundle = programFolder().value_or(".") + "\\reader";
    s.env = processEnvironment;
    s.steadyNow = [] { return std::chrono::steady_clock::now(); };
    s.wallNow = [] { return readerWallTime(std::chrono::system_clock::now()); };
    s.random = systemRandom;
    s.post = std::move(post);
    s.log = std::move(log);
    return s;
}

// The other members are declared before settings_, so they are built from the parameter while it
// is still whole. Moving settings_ up in the class would make them read moved-from strings.
readerHost::readerHost(readerHostSettings settings)
    : recommendations(settings.random),
      trace(newReaderTraceRing(settings.environment, settings.version, settings.manifestDigest)),
      settings_(std::move(settings)) {}

// ---- page events and log ----

void readerHost::dispatch(std::string_view type, const nlohmann::json& payload) {
    // Nothing is published once closed is set, which is why close sets it last.
    if (settings_.publish && !closed) settings_.publish(type, payload);
}

void readerHost::diagnostic(std::string_view code) { logReaderDiagnostic(settings_.log.get(), settings_.environment, code); }

void readerHost::setState(std::string_view newStatus, std::string_view newReason) {
    // The pair returned for the paused flag is stored, not the arguments, so infoInput reports the
    // same status the page was sent.
    auto shown = readerStateReason(paused, newStatus, newReason);
    status = shown.status;
    reason = shown.reason;
    dispatch("reader:state", {{"epoch", epoch}, {"status", status}, {"reason", reason}, {"paused", paused}});
}

void readerHost::publishEngine() { dispatch("reader:engine", {{"status", warmup.status()}}); }

void readerHost::publishChart() {
    dispatch("reader:chart", {{"epoch", epoch},
                              {"practiceId", config.PracticeID},
                              {"serial", chart.serial},
                              {"active", chart.active},
                              {"pending", chart.pending},
                              {"failed", chart.failed}});
}

readerInfoInput readerHost::infoInput() const {
    readerInfoInput in;
    in.hostExists = true;
    in.status = status;
    in.reason = reason;
    in.paused = paused;
    in.presentationHeld = cardHold.held();
    in.engineStatus = warmup.status();
    in.reviewShortcutRegistered = reviewShortcut;
    return in;
}

// The stderr callback in launch reads these copies on the process instead of reaching into the
// host. Refresh them whenever epoch or ready changes, or trace lines are admitted against old
// values.
void readerHost::syncFence() {
    if (!process) return;
    process->fenceEpoch = epoch;
    process->fenceReady = process->ready;
}

// Tells whether a callback still belongs to the running worker. A line queued by a worker of
// generation 4 is dropped after stop, which clears process and raises the generation to 5.
bool readerHost::current(const std::shared_ptr<readerProcess>& p, std::uint64_t gen) const {
    return !closed && process == p && p && p->generation == gen && generation == gen;
}

// ---- start ----

void readerHost::start() {
    if (closed || !warmup.begin(settings_.steadyNow(), process != nullptr, settings_.environment)) return;
    publishEngine();
    std::uint64_t gen = generation;
    if (configurationReady() && !paused) setState("starting");
    std::weak_ptr<readerHost> self = weak_from_this();
    std::thread([self, gen, bundle = settings_.bundle, environment = settings_.environment,
                 digest = settings_.manifestDigest, post = settings_.post] {
        std::shared_ptr<readerBundleFolder> folder = windowsReaderBundleFolder(bundle);
        ::status checked = verifyReaderBundle(*folder, environment, digest);
        post([self, gen, checked, folder] {
            if (auto host = self.lock()) host->verified(gen, checked, folder);
        });
    }).detach();
}

void readerHost::verified(std::uint64_t gen, const ::status& result, std::shared_ptr<const void> bundle) {
    if (closed || gen != generation) return;
    if (!result) {
        warmup.failed(settings_.steadyNow());
        publishEngine();
        diagnostic("READER_BUNDLE_FAIL");
        if (configurationReady() && !paused) setState("assets_unavailable");
        return;
    }
    launch(std::move(bundle));
}

// Runs before process is assigned, so there is nothing to stop and the generation stays as it is.
// Without a ready configuration, or while paused, the page learns of the failure through the
// engine status alone.
void readerHost::launchFailed(std::string_view code) {
    diagnostic(code);
    if (configurationReady() && !paused) setState("unavailable");
    warmup.failed(settings_.steadyNow());
    publishEngine();
}

void readerHost::launch(std::shared_ptr<const void> bundle) {
    auto created = createReaderProcess(settings_.bundle, settings_.environment, settings_.env);
    if (!created) {
        launchFailed(created.error().diagnostic);
        return;
    }
    auto p = *created;
    p->generation = generation;
    p->bundle = std::move(bundle);
    process = p;
    warmup.launched();
    std::uint64_t gen = generation;
    std::weak_ptr<readerHost> self = weak_from_this();
    startReaderWriter(p, settings_.post, [self, p, gen] {
        auto host = self.lock();
        if (host && host->current(p, gen)) host->stopAsFailure();
    });
    syncFence();
    p->traceToken = trace->beginProcess();
    startedAt = settings_.steadyNow();
    std::shared_ptr<readerTraceRing> ring = trace;
    std::string environment = settings_.environment;
    startReaderStderr(p, [ring, p, environment](std::string_view line) {
        admitReaderTraceFromScanner(ring.get(), p->traceToken, environment, p->fenceEpoch, p->fenceReady, line,
                                    readerTraceClock::now());
    });
    startReaderStdout(
        p, settings_.post,
        [self, p, gen](std::string line) {
            auto host = self.lock();
            if (host && host->current(p, gen)) host->event(line);
        },
        [self, p, gen] {
            auto host = self.lock();
            if (host && host->current(p, gen)) host->stopAsFailure("READER_STDOUT_ENDED");
        });
}

// ---- commands ----

void readerHost::send(const readerCommand& command) {
    if (!process) return;
    auto line = encodeReaderCommand(command);
    if (!line) return;
    // A refused push stops the worker at once, so process may be null when send returns. Callers
    // that go on must look at it again.
    if (!process->writes.push(std::move(*line))) stopAsFailure();
}

void readerHost::configureProcess() {
    if (!process || !process->ready) return;
    // Remembers which worker is being configured: a send can fail and stop it, and the remaining
    // commands must not go on after that.
    auto p = process;
    // The pause goes first, so a paused worker hears of it before it receives the configuration.
    if (paused) send(readerPauseCommand(true));
    if (process != p) return;
    if (configurationReady()) send(readerConfigureCommand(epoch, raw, recommendations.seed()));
    if (process != p) return;
    // A hold begun while no worker was ready was not sent then; it is sent here.
    if (!cardHold.cardID.empty()) send(cardHold.presentationCommand());
}

// ---- stop, pause, close ----

void readerHost::stop() {
    bool chartChanged = chart.stop();
    recommendations.endChart();
    if (cardHold.workerStopped()) {
        dispatch("reader:holding", {{"epoch", epoch}, {"held", false}});
        if (settings_.hideWindow) settings_.hideWindow();
    }
    // From here on, pending verification results and callbacks of the old worker no longer match
    // and are ignored.
    ++generation;
    reviewOffer.reset();
    warmup.failed(settings_.steadyNow());
    publishEngine();
    // process is emptied before terminate, so the host already counts as having no worker while
    // the old one is taken down.
    auto p = std::exchange(process, nullptr);
    if (p) p->terminate();
    clearCuePreservingReview();
    if (p) p->raiseDone();
    if (!closed && chartChanged) publishChart();
}

// The state is set after stop because stop leaves it alone. An empty code stops the worker without
// a log line.
void readerHost::stopAsFailure(std::string_view code) {
    if (!code.empty()) diagnostic(code);
    stop();
    if (configurationReady() && !paused) setState("unavailable");
}

// With a ready configuration, pausing replaces the worker instead of telling it to pause. The flag
// is set first, so the new worker gets the pause command from configureProcess and start does not
// show "starting".
void readerHost::pause(bool pausing) {
    paused = pausing;
    if (pausing) {
        if (chart.end(false)) publishChart();
        recommendations.endChart();
        reviewOffer.reset();
        releaseCardHold();
    }
    diagnostic(pausing ? "READER_PAUSE" : "READER_RESUME");
    clearCuePreservingReview();
    if (pausing && configurationReady()) {
        stop();
        // stop has just recorded a failure in the warm-up, so the retry is cleared before start
        // asks it for a new attempt.
        warmup.clearRetry();
        start();
    } else {
        send(readerPauseCommand(pausing));
    }
    if (pausing) {
        setState("paused");
    } else if (configurationReady()) {
        start();
    } else {
        setState("signed_out");
    }
}

// closed is set last so the chart, holding and engine events of this final stop still reach the
// page. A second call returns at once.
void readerHost::close() {
    if (closed) return;
    if (chart.end(false)) publishChart();
    recommendations.endChart();
    recommendations.reset();
    diagnostic("READER_CLOSE");
    stop();
    closed = true;
}

void readerHost::clearCuePreservingReview() {
    // The cue is dropped and its version raised in either case. With a recommendation visible the
    // rest is skipped, so its yield recovery and window side are left as they are.
    cue.reset();
    ++cueVersion;
    if (recommendations.visible()) return;
    yieldRecovery.cancel();
    // The window's part (balloon, no-activate style, automatic showing) publishes too.
    if (settings_.card.cueGone) settings_.card.cueGone();
    else dispatch("reader:cue", nullptr);
}

// ---- the card hold ----

std::optional<readerRecommendationGesture> readerHost::visibleGesture() const {
    const auto& visible = recommendations.visible();
    if (!visible) return std::nullopt;
    return readerRecommendationGesture{visible->Cue.RecommendationID, visible->Cue.Epoch, visible->Cue.PracticeID};
}

// A confirmed hold is not enough: the visible recommendation may have been replaced or have lost
// its validity since, so its identifier is compared and the book is asked again with the present
// time.
bool readerHost::cardHoldCurrent() const {
    if (closed || paused || !cardHold.held() || !process || !process->ready) return false;
    auto gesture = visibleGesture();
    if (!gesture || gesture->RecommendationID != cardHold.cardID) return false;
    return recommendations.current(*gesture, settings_.wallNow(), config).has_value();
}

void readerHost::beginCardHold(const Rect& chartArea) {
    auto gesture = visibleGesture();
    if (!gesture) return;
    yieldRecovery.cancel();
    // The hold is recorded even when no worker is ready; configureProcess passes it on later.
    cardHold.begin(gesture->RecommendationID, chartArea);
    if (process && process->ready) send(cardHold.presentationCommand());
}

void readerHost::releaseCardHold() {
    bool workerReady = process && process->ready;
    if (!cardHold.release(workerReady)) return;
    // Sending can fail and run stop, which deals with the hold and tells the page itself. The
    // event below goes out only if the serial is still the same.
    std::int64_t serial = cardHold.serial;
    if (workerReady) send(cardHold.presentationCommand());
    if (!closed && cardHold.serial == serial) dispatch("reader:holding", {{"epoch", epoch}, {"held", false}});
}

void readerHost::clearRecommendationCard() {
    yieldRecovery.cancel();
    releaseCardHold();
    recommendations.reset();
    dispatch("reader:recommendation", nullptr);
}

// ---- events ----

readerHostView readerHost::view() const {
    readerHostView v;
    v.buildEnvironment = settings_.environment;
    v.epoch = epoch;
    v.workerReady = process && process->ready;
    v.configurationReady = configurationReady();
    v.paused = paused;
    v.holdBlocks = cardHold.blocks();
    v.holdSerial = cardHold.serial;
    v.chartPending = chart.pending;
    v.chartSerial = chart.serial;
    return v;
}

void readerHost::event(std::string_view line) {
    if (closed || !process) return;
    readerDecodedLine decoded;
    readerAcceptance verdict = acceptReaderLine(line, view(), &decoded);
    switch (verdict.verdict) {
        case readerVerdict::ignore:
            return;
        case readerVerdict::endWorker:
            stopAsFailure(verdict.diagnostic);
            return;
        case readerVerdict::accept:
            handleAccepted(decoded, verdict);
            return;
    }
}

// Takes accepted lines only: type, status and serial are dereferenced without a test. A new event
// type that reads them depends on acceptReaderLine requiring them.
void readerHost::handleAccepted(const readerDecodedLine& line, const readerAcceptance& verdict) {
    const readerEventMessage& m = line.message;
    const std::string& type = *m.type;
    if (type == "ready") {
        // ready must be set before configureProcess, which returns at once for a worker that is
        // not ready.
        process->ready = true;
        syncFence();
        configureProcess();
    } else if (type == "engine") {
        warmup.update(*m.status);
        publishEngine();
    } else if (type == "state") {
        setState(*m.status, readerReason(m.reason));
        if (*m.status != "watching") clearCuePreservingReview();
    } else if (type == "cue") {
        handleCue(m);
    } else if (type == "clear") {
        clearCuePreservingReview();
    } else if (type == "chart_reset") {
        // Recommendations for the chart start only when acknowledge takes the serial; otherwise
        // the line changes nothing.
        if (chart.acknowledge(*m.serial)) {
            recommendations.startChart();
            publishChart();
        }
    } else if (type == "presentation") {
        if (cardHold.confirm(m.held.value_or(false)) && settings_.card.holdConfirmed) settings_.card.holdConfirmed();
    } else if (type == "diagnostic" && !verdict.diagnostic.empty()) {
        diagnostic(verdict.diagnostic);
    }
}

void readerHost::handleCue(const readerEventMessage& m) {
    readerWallTime now = settings_.wallNow();
    auto valid = validateReaderCue(paused, now, config, readerCueFromEvent(m));
    if (valid && chart.active) valid = recommendations.filterChart(config, *valid);
    if (!valid) {
        // A cue that fails validation or the chart filter also drops the one before it, so an
        // outdated cue does not linger.
        clearCuePreservingReview();
        return;
    }
    if (chart.active) valid->ChartSerial = chart.serial;
    cue = *valid;
    ++cueVersion;
    Rect chartArea = m.sourceBounds.value_or(Rect{});
    bool fresh = recommendations.observe(m.sourceKey.value_or(""), *valid);
    const auto& visible = recommendations.visible();
    // A card that made way for the chart is offered again when the worker sees it again.
    bool madeWay = !fresh && visible && !yieldRecovery.cardID.empty() &&
                   yieldRecovery.cardID == visible->Cue.RecommendationID &&
                   readerRecommendationSemantic(*valid) == visible->Semantic;
    // A repeated cue that is neither new nor one that made way updates the current cue but does
    // not begin another hold.
    if ((fresh || madeWay) && settings_.card.beginHold) settings_.card.beginHold(chartArea);
}

// ---- tick ----

void readerHost::tick() {
    if (closed) return;
    readerSteadyTime now = settings_.steadyNow();
    // With no deadline set, the present time stands in for it.
    if (readerChartTimedOut(chart.pending, chart.until.value_or(now), now)) {
        stop();
        // Set after stop, which changes the chart as well, so that the failure is what
        // publishChart reports.
        chart.failed = true;
        publishChart();
        setState("unavailable");
        return;
    }
    if (readerStartTimedOut(process != nullptr, process && process->ready, startedAt, now)) {
        diagnostic("READER_START_30S_TIMEOUT");
        stop();
        if (configurationReady() && !paused) setState("unavailable");
        return;
    }
    // Reached only when neither deadline has passed; this is how a failed worker is tried again.
    start();
    readerWallTime wall = settings_.wallNow();
    if (cue && readerCueExpired(cue->ExpiresAt, wall)) clearCuePreservingReview();
    if (configurationReady() && readerLeaseExpired(config, wall)) {
        if (chart.end(false)) publishChart();
        recommendations.endChart();
        // The card goes while the worker still runs, so a ready worker can be told of the release.
        // config and raw are emptied together after the stop, because configureProcess sends raw
        // whenever config reads as ready.
        clearRecommendationCard();
        diagnostic("READER_CATALOG_EXPIRY");
        stop();
        config = {};
        raw.clear();
        setState("catalog_expired");
    }
}
