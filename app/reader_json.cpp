#include "reader_json.h"

#include <limits>
#include <set>
#include <vector>

using nlohmann::json;

std::optional<json> parseReaderJSON(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    std::vector<std::set<std::string>> openObjects;
    bool repeatedKey = false;
    json::parser_callback_t watchKeys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            openObjects.emplace_back();
            break;
        case json::parse_event_t::key:
            if (!openObjects.back().insert(parsed.get_ref<const std::string&>()).second) repeatedKey = true;
            break;
        case json::parse_event_t::object_end:
            openObjects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watchKeys, false);
    if (value.is_discarded() || repeatedKey) return std::nullopt;
    return value;
}

std::optional<std::int64_t> readerJSONInt64(const json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string compactReaderJSON(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}
