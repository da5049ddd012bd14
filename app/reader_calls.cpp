#include "reader_calls.h"

#include <cctype>
#include <string_view>

#include "format.h"
#include "reader_scan.h"

using nlohmann::ordered_json;

namespace {

bool keyIs(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

bool isInt64(const ordered_json& v) {
    return v.is_number_integer() &&
           !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

status readInt(const ordered_json& v, std::int64_t& into, std::string_view field) {
    if (v.is_null()) return {};
    if (!isInt64(v)) return fail(fmt("json: cannot decode %s into int64 (%s)", v.dump(), field));
    into = v.get<std::int64_t>();
    return {};
}

status readText(const ordered_json& v, std::string& into, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail(fmt("json: cannot decode %s into string (%s)", v.dump(), field));
    into = v.get<std::string>();
    return {};
}

result<const ordered_json*> gestureObject(const rpcMessage& m, std::size_t index, std::string_view type) {
    if (index >= m.Params.size()) return fail(fmt("missing parameter %d", static_cast<std::int64_t>(index)));
    const ordered_json& v = m.Params[index];
    if (!v.is_null() && !v.is_object()) return fail(fmt("json: cannot decode %s into %s", v.dump(), type));
    return &v;
}

}  // namespace

template <>
result<readerRecommendationGesture> param<readerRecommendationGesture>(const rpcMessage& m, std::size_t index) {
    auto doc = gestureObject(m, index, "readerRecommendationGesture");
    if (!doc) return std::unexpected(doc.error());
    readerRecommendationGesture g;
    if ((*doc)->is_null()) return g;
    for (const auto& [key, value] : (*doc)->items()) {
        status ok;
        if (keyIs(key, "recommendationId")) ok = readText(value, g.RecommendationID, "recommendationId");
        else if (keyIs(key, "epoch")) ok = readInt(value, g.Epoch, "epoch");
        else if (keyIs(key, "practiceId")) ok = readInt(value, g.PracticeID, "practiceId");
        if (!ok) return std::unexpected(ok.error());
    }
    return g;
}

template <>
result<readerChartGesture> param<readerChartGesture>(const rpcMessage& m, std::size_t index) {
    auto doc = gestureObject(m, index, "readerChartGesture");
    if (!doc) return std::unexpected(doc.error());
    readerChartGesture g;
    if ((*doc)->is_null()) return g;
    for (const auto& [key, value] : (*doc)->items()) {
        status ok;
        if (keyIs(key, "epoch")) ok = readInt(value, g.Epoch, "epoch");
        else if (keyIs(key, "practiceId")) ok = readInt(value, g.PracticeID, "practiceId");
        if (!ok) return std::unexpected(ok.error());
    }
    return g;
}

nlohmann::json readerGestureJSON(const readerRecommendationGesture& g) {
    return {{"recommendationId", g.RecommendationID}, {"epoch", g.Epoch}, {"practiceId", g.PracticeID}};
}

std::optional<readerRecommendationGesture> readerSingleGesture(const rpcMessage& m) {
    if (m.Params.size() != 1) return std::nullopt;
    auto g = param<readerRecommendationGesture>(m, 0);
    if (!g) return std::nullopt;
    return *g;
}

std::optional<std::int64_t> readerRevokeEpoch(const rpcMessage& m, std::int64_t currentEpoch) {
    auto epoch = param<std::int64_t>(m, 0);
    if (!epoch || *epoch <= currentEpoch || *epoch > readerMaxSafeInteger) return std::nullopt;
    return *epoch;
}

std::optional<bool> readerFlagArgument(const rpcMessage& m) {
    if (m.Params.empty() || !m.Params[0].is_boolean()) return std::nullopt;
    return m.Params[0].get<bool>();
}
