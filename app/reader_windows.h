#pragma once
// The reader host: supervises the reader worker (verified start, events, deadlines,
// stops) on the main thread. Results of the tasks come back through `post` and count only
// while the host, its process and its generation are unchanged.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "environment.h"
#include "logging.h"
#include "reader.h"
#include "reader_card_hold.h"
#include "reader_chart.h"
#include "reader_hold.h"
#include "reader_lifecycle.h"
#include "background_reader_windows.h"
#include "reader_scan.h"
#include "reader_trace.h"

// What the host is given; the defaults come from the build settings (makeReaderHostSettings).
struct readerHostSettings {
    std::string environment;
    std::string version;
    std::string manifestDigest;
    std::string bundle;  // the bundle folder
    envLookup env;
    std::function<readerSteadyTime()> steadyNow;
    std::function<readerWallTime()> wallNow;
    readerRandomSource random;
    readerPost post;  // to the main thread
    std::shared_ptr<appLog> log;
    // Pushes one page event; the caller decides whether the page is ready for it.
    std::function<void(std::string_view type, const nlohmann::json& payload)> publish;
    // The main window's part of a stop with a card held: hide the window (plain hide).
    std::function<void()> hideWindow;
    // The recommendation card's window side; a host without one never shows a card.
    struct cardSide {
        // A new recommendation (or one that made way, seen again) from a chart whose
        // client area on the screen is `source`: begins the hold when that chart is in front.
        std::function<void(const Rect& source)> beginHold;
        // The worker confirmed a requested hold.
        std::function<void()> holdConfirmed;
        // The current cue is gone and no recommendation is on offer: the window's part.
        std::function<void()> cueGone;
    } card;
};

// The build's settings with the system clock, random source and the bundle beside the exe.
readerHostSettings makeReaderHostSettings(readerPost post, std::shared_ptr<appLog> log);

class readerHost : public std::enable_shared_from_this<readerHost> {
public:
    explicit readerHost(readerHostSettings settings);

    // Starts verification and launch when the lifecycle allows; returns at once.
    void start();
    // Stops the worker; a lifecycle failure.
    void stop();
    void pause(bool paused);
    // Window destruction: the worker stops and nothing of the host runs again.
    void close();
    // One event line of the current worker.
    void event(std::string_view line);
    // The 100 ms supervision tick.
    void tick();
    // Encodes and queues a command for the current process.
    void send(const readerCommand& command);
    // The start commands for a ready worker.
    void configureProcess();

    // Status and reason as the page sees them; publishes "reader:state".
    void setState(std::string_view newStatus, std::string_view newReason = "none");
    void publishEngine();
    void publishChart();
    void dispatch(std::string_view type, const nlohmann::json& payload);
    void diagnostic(std::string_view code);

    readerInfoInput infoInput() const;

    // State (main thread only).
    readerConfig config;
    std::string raw;
    std::int64_t epoch = 0;
    std::uint64_t generation = 0;
    bool paused = false;
    readerCardHold cardHold;
    std::string status = "signed_out";  // shadows the result type inside the class: write ::status there
    std::string reason = "none";
    std::shared_ptr<readerProcess> process;
    std::optional<readerCue> cue;
    std::uint64_t cueVersion = 0;  // raised whenever the current cue is replaced or dropped
    readerSteadyTime startedAt{};
    readerRecommendations recommendations;
    readerChartScope chart;
    bool autoShown = false;  // the window was revealed for a card
    readerYieldRecovery yieldRecovery;
    Rect source;  // the chart the automatically revealed card is anchored to
    std::optional<readerRecommendationGesture> reviewOffer;  // the tray menu's snapshot
    bool trayBalloon = false;     // a recommendation balloon is up
    std::string fallbackNotice;   // the card last announced by balloon
    bool reviewShortcut = false;
    std::int64_t reviewSequence = 0;
    std::shared_ptr<readerTraceRing> trace;
    readerWarmupLifecycle warmup;
    bool closed = false;

    const readerHostSettings& settings() const { return settings_; }
    bool configurationReady() const { return config.Status == "ready"; }
    // Drops the current cue; a visible recommendation stays on offer.
    void clearCuePreservingReview();
    // The visible recommendation as the page refers to it.
    std::optional<readerRecommendationGesture> visibleGesture() const;
    // The confirmed hold still belongs to the visible recommendation, which is still valid.
    bool cardHoldCurrent() const;
    // Begins a card hold for the visible recommendation and asks a ready worker to hold.
    void beginCardHold(const Rect& chartArea);
    // Releases a requested or held card: a ready worker is told, the page learns it.
    void releaseCardHold();
    // The card is gone: yield recovery cancelled, hold released, book emptied.
    void clearRecommendationCard();
    void syncFence();

private:
    bool current(const std::shared_ptr<readerProcess>& p, std::uint64_t gen) const;
    // `bundle` holds the verified files open; the launched process keeps it until it ends.
    void verified(std::uint64_t gen, const ::status& result, std::shared_ptr<const void> bundle);
    void launch(std::shared_ptr<const void> bundle);
    void launchFailed(std::string_view diagnostic);
    // A misbehaving or lost worker: stop it and, with a ready configuration and not paused, "unavailable".
    void stopAsFailure(std::string_view diagnostic = {});
    void handleAccepted(const readerDecodedLine& line, const readerAcceptance& verdict);
    void handleCue(const readerEventMessage& message);
    readerHostView view() const;

    readerHostSettings settings_;
};

