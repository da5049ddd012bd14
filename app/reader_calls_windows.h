#pragma once
// The reader's page calls (plReaderConfigure and the eight others): each is answered once,
// with a value or an error text, through the page's pending promise.
#include <string_view>

#include <nlohmann/json.hpp>

#include "reader_calls.h"

struct app;

// The build environment the review call's own diagnostics are written under (diagnostics
// are written in staging builds only); the build's, replaceable so a test of another build
// can see them.
extern std::string_view readerCallsEnvironment;

// Performs one of the nine reader calls and answers it.
void readerRPC(app& a, const rpcMessage& m);

// The `reader` member of plHostInfo.
nlohmann::json readerInfo(app& a);

// Hands the recommendation the gesture names to the page for enrollment ("reader:enroll")
// and brings up the full panel; false when it is no longer on offer.
bool enrollReaderRecommendation(app& a, const readerRecommendationGesture& gesture);
