#include "reader_json.h"

#include <limits>
#include <vector>

using nlohmann::json;

namespace {

// Builds the value from the library's reading events, refusing a key that its object
// already holds. Each key is looked up once, in the object being filled, so a text is read
// in one pass whatever its shape (the library's own callback reader looks through a whole
// container again at every closing brace, which made a line of many small objects take
// minutes).
class strictBuilder final : public nlohmann::json_sax<json> {
public:
    json root;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        open_.push_back(place(json::object()));
        return true;
    }
    bool key(string_t& name) override {
        auto [member, added] = open_.back()->get_ref<json::object_t&>().try_emplace(std::move(name));
        member_ = &member->second;
        return added;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(place(json::array()));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

private:
    // Where the next value goes: the root, the end of the open array, or the member whose
    // key was just read. Pointers stay valid while their container is the innermost open
    // one, because only that one grows.
    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }

    std::vector<json*> open_;
    json* member_ = nullptr;
};

}  // namespace

std::optional<json> parseReaderJSON(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    strictBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false))
        return std::nullopt;
    return std::move(builder.root);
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
