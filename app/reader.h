#pragma once
// The reader worker's line protocol: framing of its output streams, decoding of its event
// lines with the rule that accepts, ignores or refuses each one, and the encoding of the
// host's commands. Pure; the tasks that move the bytes and the host that acts on the
// verdicts are the supervision's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rect.h"

// An event line may hold this many bytes, line feed included.
inline constexpr std::size_t readerMaxEventLine = 1048576;
// A trace line on standard error may hold this many bytes before its line feed.
inline constexpr std::size_t readerMaxTraceLine = 65535;
// A command's JSON text (without its line feed) longer than this is never sent.
inline constexpr std::size_t readerMaxCommand = 1048576;

// Splits a byte stream into lines as they arrive: a line ends at a line feed, a carriage
// return just before it is dropped, and a last line without a line feed is handed over
// when the stream ends. The buffer grows only while a line is incomplete, and never
// beyond the line limit.
class readerLineFramer {
public:
    enum class overLong {
        endReading,   // standard output: the worker is over
        discardLine,  // standard error: the whole line is dropped, reading goes on
    };
    // Gets each line without its line feed (or carriage return and line feed); returning
    // false stops reading (the process is being stopped).
    using lineHandler = std::function<bool(std::string_view line)>;

    readerLineFramer(std::size_t maxBeforeLineFeed, overLong policy);
    static readerLineFramer forEvents();  // standard output
    static readerLineFramer forTraces();  // standard error

    // Bytes as read from the stream. False once reading has ended (an over-long event
    // line, or the handler said stop); nothing more is handed over then.
    bool feed(std::string_view bytes, const lineHandler& onLine);
    // The stream ended: hands over the last line when it had no line feed.
    void finish(const lineHandler& onLine);

    bool ended() const { return ended_; }
    bool endedByOverLongLine() const { return overLong_; }
    std::size_t bufferCapacity() const { return pending_.capacity(); }

private:
    void append(std::string_view piece);
    bool deliver(std::string_view line, const lineHandler& onLine);
    bool tooLong(std::size_t bytesBeforeLineFeed);

    std::size_t max_;
    overLong policy_;
    std::string pending_;
    bool discarding_ = false;
    bool ended_ = false;
    bool overLong_ = false;
};

// One event line decoded. Every member is optional; members the record does not name are
// ignored. A member written as null counts as absent (for `sourceBounds`: an empty
// rectangle; for `reason` and `code`, which take any JSON value, the null is kept).
// List entries must have the list's type; a null entry is a member of the wrong type.
struct readerEventMessage {
    std::optional<std::int64_t> schemaVersion;
    std::optional<std::string> type;
    std::optional<std::int64_t> epoch;
    std::optional<std::int64_t> practiceId;
    std::optional<std::vector<std::string>> ruleIds;
    std::optional<std::vector<std::int64_t>> productIds;
    std::optional<std::int64_t> expiresAt;
    std::optional<std::string> contextId;
    std::optional<std::string> recommendationId;
    std::optional<std::string> sourceKey;
    std::optional<Rect> sourceBounds;
    std::optional<std::string> status;
    nlohmann::json reason;  // decoded by readerReason when used
    std::optional<bool> paused;
    std::optional<std::int64_t> serial;
    std::optional<bool> held;
    nlohmann::json code;
};

enum class readerLineKind {
    event,    // a valid event of schema version 1, `type` other than "trace"
    trace,    // a "trace" object on standard output: ignored
    invalid,  // ends the worker with READER_INVALID_JSON
};

struct readerDecodedLine {
    readerLineKind kind = readerLineKind::invalid;
    readerEventMessage message;
};

// Decodes one standard-output line. The line must be one JSON object by the strict rules
// of parseReaderJSON: a key repeated anywhere, invalid UTF-8, trailing text or a
// byte-order mark make it invalid. Keys match exactly (letter case included). A line that
// does not decode into readerEventMessage (wrong JSON type, integer out of range) or whose
// `schemaVersion` is not 1 is looked at for `type` alone: "trace" is ignored, anything
// else is invalid. An empty line is invalid.
readerDecodedLine decodeReaderEvent(std::string_view line);

// The cue members of an event (`ChartSerial` zero).
struct readerCue;
readerCue readerCueFromEvent(const readerEventMessage& message);

// What the acceptance rules look at in the host.
struct readerHostView {
    std::string_view buildEnvironment;
    std::int64_t epoch = 0;         // the current epoch
    bool workerReady = false;       // the current process has sent "ready"
    bool configurationReady = false;  // the held configuration's status is "ready"
    bool paused = false;
    bool holdBlocks = false;        // a card hold is requested or being released
    std::int64_t holdSerial = 0;
    bool chartPending = false;
    std::int64_t chartSerial = 0;
};

enum class readerVerdict {
    accept,     // the host acts on the event
    ignore,     // nothing changes, nothing is logged
    endWorker,  // the host stops the worker (a lifecycle failure)
};

struct readerAcceptance {
    readerVerdict verdict = readerVerdict::ignore;
    // endWorker: the host's diagnostic, empty when none. An accepted "diagnostic" event:
    // the worker's code to log.
    std::string diagnostic;
};

// The verdict on one decoded event line.
readerAcceptance acceptReaderEvent(const readerDecodedLine& line, const readerHostView& host);
// Decodes and judges one line; the decoded message goes to `decoded` when given.
readerAcceptance acceptReaderLine(std::string_view line, const readerHostView& host,
                                  readerDecodedLine* decoded = nullptr);

// A JSON text placed into a command as it stands (white space between tokens removed).
struct readerRawJSON {
    std::string text;
};
using readerCommandValue = std::variant<std::int64_t, bool, std::string, readerRawJSON>;
// A command: member names to values; encoded with the names in ascending byte order.
using readerCommand = std::map<std::string, readerCommandValue>;

// The command's line (JSON without white space, then a line feed), or nothing when it
// cannot be sent: a text that is not valid UTF-8, a raw member that is not valid JSON, or
// JSON text longer than readerMaxCommand. Nothing is added to the command.
std::optional<std::string> encodeReaderCommand(const readerCommand& command);

// The commands of the protocol; `seed` empty leaves `sourceKeySeed` out.
readerCommand readerConfigureCommand(std::int64_t epoch, std::string configText, std::string_view seed);
readerCommand readerPauseCommand(bool paused);
readerCommand readerRevokeCommand(std::int64_t epoch);
readerCommand readerChartResetCommand(std::int64_t epoch, std::int64_t serial);
readerCommand readerPresentationCommand(std::int64_t serial, bool held);
