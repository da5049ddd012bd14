#include "reader_hooks_windows.h"

#include "app_windows.h"

// The recommendation card beside the chart: its hold, placement without focus, yielding
// and the tray's review offer.

bool selectReaderReview(app&) { return false; }
void offerReaderReview(app&) {}
bool readerReviewOffered(app&) { return false; }
void dropReaderReviewOffer(app&) {}
void selectOfferedReaderReview(app&) {}

void releaseReaderCardHold(app&) {}
bool readerCardHoldCurrent(app&) { return false; }
bool readerCardAutoShown(app&) { return false; }
void clearReaderAutoShown(app&) {}
bool releaseReaderActivation(app&) { return true; }
void cancelReaderYieldRecovery(app&) {}
void constrainReaderReveal(app&, WINDOWPOS&) {}
std::optional<Rect> readerCardBarPlacement(app&, pixelSize) { return std::nullopt; }
void yieldUnfittedReaderCard(app&) {}
void resumeObscuredReaderCard(app&) {}
void yieldReaderOverlay(app&) {}
