/*
 * Turns the JSON parameters of page calls into typed values, and a gesture back into JSON. Each
 * param specialisation hands decodeGesture a function that reads one member, so the rules for
 * absent, null and non-object parameters sit in one place and those for single values in readInt
 * and readText. Decoding errors carry a text up to the caller of param, while the
 * optional-returning helpers reduce them to nothing.
 */
#include "reader_calls.h"

#include <cctype>
#include <string_view>

#include "format.h"
#include "reader_scan.h"

using nlohmann::ordered_json;

namespace {

bool keyIs(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    // The casts matter: tolower is undefined for negative values, which plain char can give for
    // bytes above 127.
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The JSON library keeps large positive integers as unsigned. 9223372036854775807 passes, while
// 9223372036854775808 is refused because it would turn negative in an int64. Floating values such
// as 1.0 are refused too.
bool isInt64(const ordered_json& v) {
    return v.is_number_integer() &&
           !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

status readInt(const ordered_json& v, std::int64_t& into, std::string_view field) {
    // Null leaves `into` as it was, which is zero in a fresh gesture.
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

// Decodes the gesture object at `index`; `member` reads one of its members into the gesture.
template <class G, class Member>
result<G> decodeGesture(const rpcMessage& m, std::size_t index, std::string_view type, Member member) {
    // An absent parameter is an error, unlike a null one, which gives the default gesture below.
    if (index >= m.Params.size()) return fail(fmt("missing parameter %d", static_cast<std::int64_t>(index)));
    const ordered_json& doc = m.Params[index];
    G g;
    if (doc.is_null()) return g;
    if (!doc.is_object()) return fail(fmt("json: cannot decode %s into %s", doc.dump(), type));
    // ordered_json keeps the order of insertion, so {"epoch":1,"EPOCH":2} ends with 2. The first
    // member that fails ends the decoding.
    for (const auto& [key, value] : doc.items())
        if (status ok = member(g, key, value); !ok) return std::unexpected(ok.error());
    return g;
}

}  // namespace

template <>
result<readerRecommendationGesture> param<readerRecommendationGesture>(const rpcMessage& m, std::size_t index) {
    return decodeGesture<readerRecommendationGesture>(
        m, index, "readerRecommendationGesture", [](readerRecommendationGesture& g, std::string_view key, const ordered_json& v) {
            if (keyIs(key, "recommendationId")) return readText(v, g.RecommendationID, "recommendationId");
            if (keyIs(key, "epoch")) return readInt(v, g.Epoch, "epoch");
            if (keyIs(key, "practiceId")) return readInt(v, g.PracticeID, "practiceId");
            return status{};
        });
}

template <>
result<readerChartGesture> param<readerChartGesture>(const rpcMessage& m, std::size_t index) {
    return decodeGesture<readerChartGesture>(m, index, "readerChartGesture",
                                             [](readerChartGesture& g, std::string_view key, const ordered_json& v) {
                                                 if (keyIs(key, "epoch")) return readInt(v, g.Epoch, "epoch");
                                                 if (keyIs(key, "practiceId")) return readInt(v, g.PracticeID, "practiceId");
                                                 return status{};
                                             });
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
    // With a current epoch of 7, 7 is refused and 8 accepted. The upper bound keeps the number
    // exact in JavaScript.
    if (!epoch || *epoch <= currentEpoch || *epoch > readerMaxSafeInteger) return std::nullopt;
    return *epoch;
}

std::optional<bool> readerFlagArgument(const rpcMessage& m) {
    // The emptiness test guards the index. Numbers and strings such as 1 or "true" are not taken
    // as flags.
    if (m.Params.empty() || !m.Params[0].is_boolean()) return std::nullopt;
    return m.Params[0].get<bool>();
}
