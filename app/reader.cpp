#include "reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "reader_diagnostics.h"
#include "reader_json.h"
#include "reader_scan.h"

using nlohmann::json;

// ---- framing ----

readerLineFramer::readerLineFramer(std::size_t maxBeforeLineFeed, overLong policy)
    : max_(maxBeforeLineFeed), policy_(policy) {
    pending_.reserve(4096);
}

// The event limit counts the line feed and max_ does not, hence the minus one: 1048575 bytes may
// come before it.
readerLineFramer readerLineFramer::forEvents() { return {readerMaxEventLine - 1, overLong::endReading}; }

readerLineFramer readerLineFramer::forTraces() { return {readerMaxTraceLine, overLong::discardLine}; }

// Has side effects: on an over-long line it drops what was buffered and then either ends reading
// for good, also releasing the memory, or starts skipping up to the next line feed.
bool readerLineFramer::tooLong(std::size_t bytesBeforeLineFeed) {
    if (bytesBeforeLineFeed <= max_) return false;
    pending_.clear();
    if (policy_ == overLong::endReading) {
        ended_ = overLong_ = true;
        pending_.shrink_to_fit();
    } else {
        discarding_ = true;
    }
    return true;
}

// Grows the buffer by doubling, but never past the line limit.
void readerLineFramer::append(std::string_view piece) {
    // feed has already checked the total against max_, so capping the capacity there still leaves
    // room. With capacity 4096 and 5000 bytes needed, 8192 is requested if the limit allows it.
    std::size_t needed = pending_.size() + piece.size();
    if (needed > pending_.capacity()) pending_.reserve(std::min(std::max(needed, 2 * pending_.capacity()), max_));
    pending_.append(piece);
}

bool readerLineFramer::deliver(std::string_view line, const lineHandler& onLine) {
    // Removes one carriage return at most, so "a\r\r" is delivered as "a\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!onLine(line)) ended_ = true;
    return !ended_;
}

bool readerLineFramer::feed(std::string_view bytes, const lineHandler& onLine) {
    while (!ended_ && !bytes.empty()) {
        const char* lf = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        std::size_t taken = lf ? std::size_t(lf - bytes.data()) : bytes.size();
        std::string_view piece = bytes.substr(0, taken);
        // The bytes are consumed before any branch below, so each continue makes progress.
        bytes.remove_prefix(lf ? taken + 1 : taken);
        if (discarding_) {
            // The line feed belongs to the dropped line; the next piece starts a new one.
            if (lf) discarding_ = false;
            continue;
        }
        // Checked before appending, so an over-long line is never gathered in full.
        if (tooLong(pending_.size() + piece.size())) {
            // The line feed was in this same piece, so the line is already over and skipping must
            // not swallow the next one.
            if (lf) discarding_ = false;
            continue;
        }
        if (!lf) {
            append(piece);
        } else if (pending_.empty()) {
            // A line that lies whole within one chunk is handed over without a copy. The view
            // points into the caller's bytes, so a handler that keeps the text must copy it.
            deliver(piece, onLine);
        } else {
            append(piece);
            // The line moves to a local and the buffer is made ready again before the handler
            // runs. A moved-from string has unspecified content, hence the clear.
            std::string line = std::move(pending_);
            pending_.clear();
            pending_.reserve(4096);
            deliver(line, onLine);
        }
    }
    return !ended_;
}

// The rest of a line being skipped is not handed over. Once this has run, feed takes nothing more
// and a second call does nothing.
void readerLineFramer::finish(const lineHandler& onLine) {
    if (!ended_ && !discarding_ && !pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        deliver(line, onLine);
    }
    ended_ = true;
}

// ---- events ----

namespace {

// Decoding of one member into its field: false for a member of the wrong JSON type.
bool readInt(const json& v, std::optional<std::int64_t>& out) {
    // Null succeeds and leaves the field absent; the other readers below treat it the same way.
    if (v.is_null()) return true;
    out = readerJSONInt64(v);
    return out.has_value();
}

bool readText(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool readBool(const json& v, std::optional<bool>& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool readTexts(const json& v, std::optional<std::vector<std::string>>& out) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    // Created before the loop, so an empty array gives an empty list and not an absent one. A bad
    // entry leaves a partly filled list, which decodeReaderEvent discards with the whole message.
    auto& list = out.emplace();
    for (const json& entry : v) {
        if (!entry.is_string()) return false;
        list.push_back(entry.get<std::string>());
    }
    return true;
}

bool readInts(const json& v, std::optional<std::vector<std::int64_t>>& out) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    auto& list = out.emplace();
    for (const json& entry : v) {
        auto n = readerJSONInt64(entry);
        if (!n) return false;
        list.push_back(*n);
    }
    return true;
}

// A missing or null coordinate leaves the value in out as it was, so a partial rectangle is
// accepted.
bool readCoordinate(const json& bounds, const char* key, std::int32_t& out) {
    auto it = bounds.find(key);
    if (it == bounds.end() || it->is_null()) return true;
    auto n = readerJSONInt64(*it);
    // The range is tested before narrowing: 2147483648 is refused and does not wrap to a negative
    // coordinate.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(*n);
    return true;
}

bool readBounds(const json& v, std::optional<Rect>& out) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    Rect r;
    if (!readCoordinate(v, "left", r.Left) || !readCoordinate(v, "top", r.Top) || !readCoordinate(v, "right", r.Right) ||
        !readCoordinate(v, "bottom", r.Bottom))
        return false;
    out = r;
    return true;
}

// False means that a known member has the wrong type. An unknown name returns true, so additional
// members do not invalidate a line.
bool readMember(readerEventMessage& m, const std::string& key, const json& v) {
    if (key == "schemaVersion") return readInt(v, m.schemaVersion);
    if (key == "type") return readText(v, m.type);
    if (key == "epoch") return readInt(v, m.epoch);
    if (key == "practiceId") return readInt(v, m.practiceId);
    if (key == "ruleIds") return readTexts(v, m.ruleIds);
    if (key == "productIds") return readInts(v, m.productIds);
    if (key == "expiresAt") return readInt(v, m.expiresAt);
    if (key == "contextId") return readText(v, m.contextId);
    if (key == "recommendationId") return readText(v, m.recommendationId);
    if (key == "sourceKey") return readText(v, m.sourceKey);
    if (key == "sourceBounds") return readBounds(v, m.sourceBounds);
    if (key == "status") return readText(v, m.status);
    if (key == "reason") {
        m.reason = v;
        return true;
    }
    if (key == "paused") return readBool(v, m.paused);
    if (key == "serial") return readInt(v, m.serial);
    if (key == "held") return readBool(v, m.held);
    if (key == "code") {
        m.code = v;
        return true;
    }
    return true;
}

// The second look at a line that is not a valid event: its `type` alone.
bool typeAloneIsTrace(const json& doc) {
    auto type = doc.find("type");
    return type != doc.end() && type->is_string() && type->get_ref<const std::string&>() == "trace";
}

// An absent value matches nothing, so an event without a status fails wherever this is required.
bool oneOf(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed) {
    if (!value) return false;
    for (auto a : allowed)
        if (*value == a) return true;
    return false;
}

bool is(const std::optional<std::int64_t>& value, std::int64_t expected) { return value && *value == expected; }

readerAcceptance accepted() { return {readerVerdict::accept, {}}; }
readerAcceptance ignored() { return {readerVerdict::ignore, {}}; }
readerAcceptance endsWorker(std::string_view diagnostic = {}) { return {readerVerdict::endWorker, std::string(diagnostic)}; }

}  // namespace

readerDecodedLine decodeReaderEvent(std::string_view line) {
    readerDecodedLine out;
    auto doc = parseReaderJSON(line);
    // The kind starts as invalid, so returning here already gives the right answer.
    if (!doc || !doc->is_object()) return out;
    readerEventMessage& m = out.message;
    bool decoded = true;
    for (const auto& [key, value] : doc->items()) {
        if (!readMember(m, key, value)) {
            decoded = false;
            break;
        }
    }
    // A missing schemaVersion fails as well. The message is cleared so that no half-decoded
    // members reach the caller. For example, a "trace" whose epoch is text becomes a trace here,
    // while a "cue" with the same mistake is invalid.
    if (!decoded || !is(m.schemaVersion, 1)) {
        out.message = {};
        out.kind = typeAloneIsTrace(*doc) ? readerLineKind::trace : readerLineKind::invalid;
        return out;
    }
    // An absent type still counts as an event here; acceptReaderEvent then ends the worker for an
    // unknown event.
    out.kind = m.type == "trace" ? readerLineKind::trace : readerLineKind::event;
    return out;
}

// Absent members become 0 or empty, so after this an absent member and one sent as 0 look the
// same.
readerCue readerCueFromEvent(const readerEventMessage& m) {
    readerCue cue;
    cue.Epoch = m.epoch.value_or(0);
    cue.PracticeID = m.practiceId.value_or(0);
    cue.RuleIDs = m.ruleIds.value_or(std::vector<std::string>{});
    cue.ProductIDs = m.productIds.value_or(std::vector<std::int64_t>{});
    cue.ExpiresAt = m.expiresAt.value_or(0);
    cue.ContextID = m.contextId.value_or("");
    return cue;
}

readerAcceptance acceptReaderEvent(const readerDecodedLine& line, const readerHostView& host) {
    if (line.kind == readerLineKind::invalid) return endsWorker("READER_INVALID_JSON");
    if (line.kind == readerLineKind::trace) return ignored();
    const readerEventMessage& m = line.message;
    const std::string type = m.type.value_or("");
    bool currentEpoch = is(m.epoch, host.epoch);
    if (type == "ready") return host.workerReady ? endsWorker("READER_DUPLICATE_READY") : accepted();
    if (type == "engine") return oneOf(m.status, {"warming", "ready", "unavailable"}) ? accepted() : endsWorker();
    if (type == "state") {
        if (!host.configurationReady || host.paused || !currentEpoch) return ignored();
        return oneOf(m.status, {"empty", "paused", "waiting", "starting", "watching", "unavailable"})
                   ? accepted()
                   : endsWorker("READER_BAD_STATE");
    }
    if (type == "cue") return host.holdBlocks || host.chartPending ? ignored() : accepted();
    if (type == "clear") return currentEpoch ? accepted() : ignored();
    if (type == "chart_reset")
        return currentEpoch && host.chartPending && is(m.serial, host.chartSerial) ? accepted() : ignored();
    // An echo without `held` reads as false: it finishes a release.
    if (type == "presentation") return currentEpoch && is(m.serial, host.holdSerial) ? accepted() : ignored();
    if (type == "diagnostic") {
        auto code = nativeReaderDiagnostic(host.buildEnvironment, m.epoch.value_or(0), host.epoch, host.workerReady, m.code);
        return code ? readerAcceptance{readerVerdict::accept, *code} : ignored();
    }
    return endsWorker("READER_UNKNOWN_EVENT");
}

readerAcceptance acceptReaderLine(std::string_view line, const readerHostView& host, readerDecodedLine* decoded) {
    readerDecodedLine local;
    // The caller's object, when given, is overwritten whole, even for a line that turns out
    // invalid.
    readerDecodedLine& d = decoded ? *decoded : local;
    d = decodeReaderEvent(line);
    return acceptReaderEvent(d, host);
}

// ---- commands ----

namespace {

// Appends one value to the shared text, with the overload chosen by the type the variant holds.
// Errors leave as exceptions, which encodeReaderCommand catches.
struct valueText {
    std::string& out;
    void operator()(std::int64_t n) const { out += std::to_string(n); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    // dump adds the quotes and escapes, and throws on text that is not UTF-8.
    void operator()(const std::string& s) const { out += json(s).dump(); }
    void operator()(const readerRawJSON& raw) const {
        // Checked before compacting, so malformed text cannot break the structure of the command
        // around it.
        if (!json::accept(raw.text)) throw std::invalid_argument("raw member is not JSON");
        out += compactReaderJSON(raw.text);
    }
};

}  // namespace

std::optional<std::string> encodeReaderCommand(const readerCommand& command) {
    std::string text = "{";
    try {
        for (const auto& [name, value] : command) {
            // Longer than the opening brace means that a member came before, so a comma is due.
            // The pause command becomes {"paused":true,"schemaVersion":1,"type":"pause"}, in the
            // map's order.
            if (text.size() > 1) text += ',';
            text += json(name).dump();
            text += ':';
            std::visit(valueText{text}, value);
            // Stops after the first member that passes the limit, so later ones are not encoded
            // for nothing.
            if (text.size() > readerMaxCommand) return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;  // text that is not UTF-8, or a raw member that is not JSON
    }
    text += '}';
    // Needed again because the brace adds a byte: text of exactly 1048576 bytes passes the loop's
    // test but is one too long here. The line feed added below is not counted.
    if (text.size() > readerMaxCommand) return std::nullopt;
    text += '\n';
    return text;
}

// The configuration text is not checked here; if it is not JSON, encodeReaderCommand returns
// nothing.
readerCommand readerConfigureCommand(std::int64_t epoch, std::string configText, std::string_view seed) {
    readerCommand c{{"schemaVersion", std::int64_t(1)},
                    {"type", std::string("configure")},
                    {"epoch", epoch},
                    {"config", readerRawJSON{std::move(configText)}}};
    if (!seed.empty()) c.emplace("sourceKeySeed", std::string(seed));
    return c;
}

readerCommand readerPauseCommand(bool paused) {
    return {{"schemaVersion", std::int64_t(1)}, {"type", std::string("pause")}, {"paused", paused}};
}

readerCommand readerRevokeCommand(std::int64_t epoch) {
    return {{"schemaVersion", std::int64_t(1)}, {"type", std::string("revoke")}, {"epoch", epoch}};
}

// The serial should be the one the host keeps as chartSerial, since acceptReaderEvent compares the
// worker's answer with it.
readerCommand readerChartResetCommand(std::int64_t epoch, std::int64_t serial) {
    return {{"schemaVersion", std::int64_t(1)}, {"type", std::string("chart_reset")}, {"epoch", epoch}, {"serial", serial}};
}

// The echo is accepted when its serial equals the host's holdSerial, its epoch is current and it
// states held; the command itself carries no epoch.
readerCommand readerPresentationCommand(std::int64_t serial, bool held) {
    return {{"schemaVersion", std::int64_t(1)}, {"type", std::string("presentation")}, {"serial", serial}, {"held", held}};
}
