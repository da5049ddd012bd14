#pragma once
// The arguments of the reader's page calls: the gestures that name a recommendation or a
// chart, and the checks on the plain arguments. Pure; the calls themselves act on the
// reader host on the main thread.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "hostcalls.h"
#include "reader_chart.h"

// The page's request to begin a new chart.
struct readerChartGesture {
    std::int64_t Epoch = 0;
    std::int64_t PracticeID = 0;
};

// A gesture is an object ("recommendationId", "epoch", "practiceId"; a chart gesture only
// the last two); keys match without regard to case, a later key wins, unknown keys are
// ignored, a null member or a null gesture is the zero value. Anything else fails.
template <>
result<readerRecommendationGesture> param<readerRecommendationGesture>(const rpcMessage& m, std::size_t index);
template <>
result<readerChartGesture> param<readerChartGesture>(const rpcMessage& m, std::size_t index);

// The gesture as the page receives it in "reader:acknowledged".
nlohmann::json readerGestureJSON(const readerRecommendationGesture& g);

// The one gesture of a dismissal or review that names its target; nothing when not exactly
// one argument is given or it does not decode.
std::optional<readerRecommendationGesture> readerSingleGesture(const rpcMessage& m);

// plReaderRevoke's new epoch: an integer above the current epoch and at most 2^53 - 1.
std::optional<std::int64_t> readerRevokeEpoch(const rpcMessage& m, std::int64_t currentEpoch);

// The flag of plReaderPause and plSetStartOnLogin: the first argument, a JSON bool.
std::optional<bool> readerFlagArgument(const rpcMessage& m);
