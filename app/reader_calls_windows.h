#pragma once
// The reader's page calls (plReaderConfigure and the eight others): each is answered once,
// with a value or an error text, through the page's pending promise.
#include <nlohmann/json.hpp>

#include "reader_calls.h"

struct app;

// Performs one of the nine reader calls and answers it.
void readerRPC(app& a, const rpcMessage& m);

// The `reader` member of plHostInfo.
nlohmann::json readerInfo(app& a);

// Hands the recommendation the gesture names to the page for enrollment ("reader:enroll")
// and brings up the full panel; false when it is no longer on offer.
bool enrollReaderRecommendation(app& a, const readerRecommendationGesture& gesture);
