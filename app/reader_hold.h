#pragma once
// The presentation hold's state: the host asks the worker to hold the chart before a card
// is shown and tells it when the card is gone; every step carries a new serial, and the
// worker echoes each. Pure state; sending, publishing and showing are the supervisor's.
#include <cstdint>
#include <optional>
#include <string>

#include "reader.h"
#include "rect.h"

struct readerCardHold {
    std::int64_t serial = 0;
    std::string cardID;  // the held recommendation; empty when no hold exists
    Rect source;         // the chart's client area the cue named
    bool ready = false;     // the worker confirmed the hold
    bool resuming = false;  // a release was sent and its echo is awaited

    // Cues are ignored and the window is never yielded while a hold blocks.
    bool blocks() const { return !cardID.empty() || resuming; }
    // `presentationHeld` for the page.
    bool held() const { return !cardID.empty() && ready && !resuming; }

    // A new hold for the card; the caller sends presentationCommand() to a ready worker.
    void begin(std::string card, Rect chart);

    // Releases a requested or held hold (nothing happens without a card). Returns true
    // when the release changed the hold: the caller then publishes "reader:holding" false
    // and, when `workerReady`, sends presentationCommand(). Without a ready worker no
    // echo can ever come, so the release completes at once instead of leaving `resuming`
    // set, which would make the host ignore every cue until the worker next stops.
    bool release(bool workerReady);

    // The worker's accepted "presentation" echo (its serial equals this one's). Returns
    // true when a `held` true echo confirmed a requested hold: the caller checks that the
    // hold is current and shows the card. A `held` false echo completes a release.
    bool confirm(bool held);

    // The worker stopped. Returns true when a card was held or requested: its
    // confirmation is dropped under the next serial (the caller publishes
    // "reader:holding" false and hides the window), and the next ready worker is asked
    // again. Otherwise a release still awaiting its echo is complete.
    bool workerStopped();

    // "presentation" with this serial, `held` true while a card is set.
    readerCommand presentationCommand() const;
};
