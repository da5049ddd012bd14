/*
 * Moves the hold between requested, confirmed, releasing and idle, taking a new serial at each
 * request, release or worker stop so that echoes of earlier steps no longer match.
 */
#include "reader_hold.h"

void readerCardHold::begin(std::string card, Rect chart) {
    ++serial;
    cardID = std::move(card);
    source = chart;
    ready = false;
    resuming = false;
}

bool readerCardHold::release(bool workerReady) {
    if (cardID.empty()) return false;
    ++serial;
    cardID.clear();
    ready = false;
    resuming = workerReady;
    return true;
}

bool readerCardHold::confirm(bool heldEcho) {
    if (!heldEcho) {
        resuming = false;
        return false;
    }
    if (cardID.empty() || ready || resuming) return false;
    ready = true;
    return true;
}

bool readerCardHold::workerStopped() {
    if (cardID.empty()) {
        resuming = false;
        return false;
    }
    // cardID stays set, so presentationCommand still asks for a hold, now under the new serial.
    ready = false;
    ++serial;
    return true;
}

readerCommand readerCardHold::presentationCommand() const { return readerPresentationCommand(serial, !cardID.empty()); }
