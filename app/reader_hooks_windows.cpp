#include "reader_hooks_windows.h"

#include "app_windows.h"

bool readerExists(app&) { return false; }
void closeReader(app&) {}
void readerTick(app&) {}
void toggleReaderDebug(app&) {}
bool readerPaused(app&) { return false; }
void pauseReader(app&, bool) {}

void selectReaderReview(app&) {}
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
