#pragma once
// What the window, the mini bar and the tray ask of the reader supervision. Until the
// reader exists, each of these does nothing: there is no reader, no card, no offer.
#include <windows.h>

#include <optional>

#include "reader_chart.h"
#include "settings.h"

struct app;
struct readerHostSettings;

// Window identifiers the reader owns.
inline constexpr int readerDebugHotkeyID = 0x4550;
inline constexpr UINT_PTR readerTimerID = 0x4551;
inline constexpr int readerReviewHotkeyID = 0x4552;

bool readerExists(app& a);
// Right after the main window exists: the reader host, its 100 ms timer and the first
// start of the worker (which only staging and production builds ever launch).
void initReader(app& a);
// Once the page is embedded, before it is navigated: the debug and review hotkeys.
void registerReaderHotkeys(app& a);
// Stops the worker and drops the reader (window destruction); releases the hotkeys and the
// timer. A second call only releases them again.
void closeReader(app& a);
// The 100 ms reader timer.
void readerTick(app& a);
void toggleReaderDebug(app& a);
bool readerPaused(app& a);
void pauseReader(app& a, bool paused);

// Gives a new reader host its window side: the card hold, showing, yielding and the balloon.
void attachReaderCard(app& a, readerHostSettings& settings);

// Brings the recommendation (the offer's, else the visible one) up in the full panel;
// true when it was.
bool selectReaderReview(app& a, std::optional<readerRecommendationGesture> offer = std::nullopt);
// When a recommendation is visible, remembers it as the tray menu's review offer.
void offerReaderReview(app& a);
bool readerReviewOffered(app& a);
void dropReaderReviewOffer(app& a);
// Takes the tray menu's review offer, clears it and brings that recommendation up.
void selectOfferedReaderReview(app& a);

// The recommendation card and its presentation.
void releaseReaderCardHold(app& a);
bool readerCardHoldCurrent(app& a);
// True when the reader's current card was shown without the user asking for it.
bool readerCardAutoShown(app& a);
void clearReaderAutoShown(app& a);
// Removes the no-activate style a card may have put on the window; false when it stays.
bool releaseReaderActivation(app& a);
void cancelReaderYieldRecovery(app& a);
void constrainReaderReveal(app& a, WINDOWPOS& pos);
// Where the mini bar of the given size goes beside the chart the card belongs to.
std::optional<Rect> readerCardBarPlacement(app& a, pixelSize bar);
void yieldUnfittedReaderCard(app& a);
// The first step of every reader tick: a held card hidden behind another window is given
// up, and a card overlapping the chart makes way.
void resumeObscuredReaderCard(app& a);
void yieldReaderOverlay(app& a);
