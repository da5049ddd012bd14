/*
 * Checks the messages a local component sends over the pipe and forms the replies.
 * answerBridgeMessage turns a read result into either a rejection or a payload passed to the
 * delivery callback. The JSON library judges the message, while a small scanner cuts the payload's
 * original text out of it, so the page gets the sender's exact bytes. The scanner relies on that
 * judgement and must run only after the parse has succeeded. The pipe's name and access list are
 * also built here.
 */
#include "bridge_protocol.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "environment.h"

using nlohmann::json;

// The suffix is inserted as given, without a separator of its own, while a dot precedes the SID.
std::string bridgePipeNameFor(std::string_view userSID, std::string_view suffix) {
    return std::string(R"(\\.\pipe\Tallwyn.Pellora.Bridge)") + std::string(suffix) + "." + std::string(userSID);
}

std::string bridgePipeNameFor(std::string_view userSID) { return bridgePipeNameFor(userSID, environmentSuffix()); }

// The "P" blocks inherited entries, and an account without an entry is denied. The SID must be in
// its string form, because the text is later parsed as a whole.
std::string bridgeSecurityDescriptorText(std::string_view userSID) {
    return "D:P(A;;GA;;;" + std::string(userSID) + ")(A;;GA;;;SY)";
}

namespace {

// Byte positions inside a text that is already known to be valid JSON. The payload must
// reach the page exactly as sent, which a decoded value cannot give back.
class jsonSpans {
public:
    explicit jsonSpans(std::string_view text) : s_(text) {}

    // The raw text of the last member called `key` of the top-level object; the decoder
    // also keeps the last of repeated keys.
    std::optional<std::string_view> member(std::string_view key) {
        std::optional<std::string_view> found;
        at_ = 0;
        // The JSON parser accepts a leading byte order mark, so the scanner has to step over it
        // too.
        skipBOM();
        skipSpace();
        if (peek() != '{') return found;
        ++at_;
        for (skipSpace(); peek() == '"'; skipSpace()) {
            std::string_view rawKey = value();
            skipSpace();
            ++at_;  // ':'
            skipSpace();
            std::string_view raw = value();
            if (json::parse(rawKey).get<std::string>() == key) found = raw;
            skipSpace();
            if (peek() == ',') {
                ++at_;
                skipSpace();
            }
        }
        return found;
    }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    void skipBOM() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    }

    void skipSpace() {
        while (at_ < s_.size() && isSpace(s_[at_])) ++at_;
    }

    void skipString() {
        for (++at_; at_ < s_.size() && s_[at_] != '"'; ++at_) {
            // Steps over the escaped character, so that an escaped quote does not end the string.
            if (s_[at_] == '\\') ++at_;
        }
        ++at_;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // One value from the current position; nesting is counted, not recursed into.
    std::string_view value() {
        std::size_t start = at_;
        int depth = 0;
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == '"') {
                skipString();
            } else if (c == '{' || c == '[') {
                ++depth;
                ++at_;
            } else if (c == '}' || c == ']') {
                --depth;
                ++at_;
            } else if (depth > 0 && (c == ',' || c == ':' || isSpace(c))) {
                ++at_;
            } else {
                std::size_t scalar = at_;
                while (at_ < s_.size() && std::string_view(",:{}[]\" \t\r\n").find(s_[at_]) == std::string_view::npos) ++at_;
                // Guarantees progress on a separator at depth 0, where the loop above consumes
                // nothing.
                if (at_ == scalar) ++at_;
            }
            if (depth == 0) break;
        }
        return s_.substr(start, at_ - start);
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

// Accepts 1 and 1.0, but not the string "1" or true.
bool isVersionOne(const json& payload) {
    auto version = payload.find("version");
    return version != payload.end() && version->is_number() && version->get<double>() == 1.0;
}

}  // namespace

result<std::string> parseBridgeMessage(std::string_view message) {
    if (message.empty()) return fail("empty message");
    if (message.size() > bridgeMaxMessage) return fail("message too large");
    // With exceptions turned off, malformed text comes back as a discarded value.
    json envelope = json::parse(message, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) return fail("message is not valid JSON");
    auto type = envelope.find("type");
    // A type of the wrong kind, such as a number, counts as invalid JSON; a missing or null type
    // is reported below as unsupported.
    if (type != envelope.end() && !type->is_string() && !type->is_null()) return fail("message is not valid JSON");
    if (type == envelope.end() || !type->is_string() || type->get<std::string>() != bridgeMessageType) {
        return fail("unsupported message type");
    }
    auto payload = envelope.find("payload");
    if (payload == envelope.end() || !payload->is_object()) return fail("payload must be a JSON object");
    if (!isVersionOne(*payload)) return fail("unsupported payload version");
    // With repeated payload members, both the checked value and this raw text are the last one, so
    // what was checked is what is delivered.
    auto raw = jsonSpans(message).member("payload");
    if (!raw) return fail("payload must be a JSON object");
    return std::string(*raw);
}

std::string bridgeReplyJSON(const bridgeReply& reply) {
    // Keeps insertion order, so "ok" comes first; the self test compares the success reply as
    // exact text.
    nlohmann::ordered_json out;
    out["ok"] = reply.OK;
    if (!reply.Error.empty()) out["error"] = reply.Error;
    return out.dump();
}

bridgeReply answerBridgeMessage(bridgeReadStatus read, std::string_view message, const bridgeDelivery& deliver,
                                appLog* log) {
    result<std::string> payload;
    // The read status is tested before parsing, because a failed read arrives with an empty
    // message and would otherwise be reported as "empty message".
    if (read == bridgeReadStatus::moreData || message.size() > bridgeMaxMessage) {
        payload = fail("message too large");
    } else if (read == bridgeReadStatus::failed) {
        payload = fail("read failed");
    } else {
        payload = parseBridgeMessage(message);
    }
    if (!payload) {
        Printf(log, "warn", "bridge message rejected: %s", payload.error().text);
        return {false, payload.error().text};
    }
    // Acceptance means the payload was handed over, not that the page has acted on it. If deliver
    // throws, no reply is produced.
    if (deliver) deliver(std::move(*payload));
    Printf(log, "info", "bridge message accepted");
    return {true, {}};
}
