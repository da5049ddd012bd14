#include "reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_json.h"
#include "reader_json.h"
#include "reader_scan.h"

namespace {

// ---- framing ----

struct framed {
    std::vector<std::string> lines;
    // Set only when feed returns false, so chunks after that one were never offered to the framer.
    bool endedEarly = false;
    // Taken from the framer after finish, so it also covers a limit that is noticed only at the
    // end of the stream.
    bool overLong = false;
};

// Feeds the chunks one after the other, then ends the stream.
framed frame(readerLineFramer framer, const std::vector<std::string>& chunks) {
    // The framer comes in by value, so half-read lines and an ended state can't leak from one case
    // into the next.
    framed out;
    auto collect = [&](std::string_view line) {
        // The text is copied into a string of its own, because a view is good only as long as the
        // bytes it points at, and the results are compared long after the framer has gone.
        out.lines.emplace_back(line);
        return true;
    };
    for (const auto& chunk : chunks) {
        if (!framer.feed(chunk, collect)) {
            out.endedEarly = true;
            break;
        }
    }
    // Finish runs even after an early end. The case with "first", an over-long line and "after"
    // expects just "first", so finish must hand over nothing once reading has ended. On a normal
    // end it delivers the last line that had no line feed, such as "b" in "a\nb".
    framer.finish(collect);
    out.overLong = framer.endedByOverLongLine();
    return out;
}

using lines = std::vector<std::string>;

// The event limit counts the whole line with its ending, and passing it ends reading for good.
// 1,048,575 bytes and a line feed make exactly 1,048,576 and pass; with a carriage return as well
// they make 1,048,577 and fail, although the carriage return would have been dropped from the
// text.
TEST(ReaderFraming, EventLines) {
    // One byte more than this is refused even before a line feed arrives, since 1,048,576 bytes
    // leave no room for it.
    const std::string longest(readerMaxEventLine - 1, 'x');  // with its line feed: the limit
    struct tc {
        const char* name;
        // One string stands for one read, so the cases can split a line, or its CR and LF, at a
        // chosen byte.
        std::vector<std::string> chunks;
        lines want;
        bool endedEarly;
    } cases[] = {
        {"one line", {"{\"a\":1}\n"}, {"{\"a\":1}"}, false},
        {"CR before LF dropped", {"a\r\nb\n"}, {"a", "b"}, false},
        {"CR elsewhere kept", {"a\rb\n\r\n"}, {"a\rb", ""}, false},
        {"CR and LF in different reads", {"a\r", "\n"}, {"a"}, false},
        {"last line without LF read", {"a\nb"}, {"a", "b"}, false},
        {"line split over reads", {"ab", "c", "d\ne"}, {"abcd", "e"}, false},
        {"empty lines handed over", {"\n\n"}, {"", ""}, false},
        {"1,048,576 bytes with LF read", {longest + "\n", "next\n"}, {longest, "next"}, false},
        {"1,048,576 bytes with LF in pieces", {longest.substr(0, 10), longest.substr(10) + "\n"}, {longest}, false},
        {"1,048,577 bytes with LF end reading", {"first\n", longest + "x\n", "after\n"}, {"first"}, true},
        {"over-long line ends reading before its LF", {longest + "x"}, {}, true},
        {"CR counts toward the limit", {longest + "\r\n"}, {}, true},
        {"last line of 1,048,575 bytes without LF", {longest}, {longest}, false},
    };
    for (const auto& c : cases) {
        framed got = frame(readerLineFramer::forEvents(), c.chunks);
        EXPECT_EQ(got.lines, c.want) << c.name;
        EXPECT_EQ(got.endedEarly, c.endedEarly) << c.name;
        // Compared with endedEarly on purpose: the collecting handler always returns true, so an
        // over-long line is the only thing in this table that can stop the feed.
        EXPECT_EQ(got.overLong, c.endedEarly) << c.name;
    }
}

// Traces follow another rule than events: an over-long line is thrown away and reading goes on.
// The limit here is the text before the line feed, 65,535 bytes. The framer has to remember that
// it is discarding across reads: after 65,535 bytes, "xyz" and "more" both belong to the lost
// line, and only the text after the next line feed counts again.
TEST(ReaderFraming, TraceLinesDiscardOverLongLinesWhole) {
    const std::string longest(readerMaxTraceLine, 't');
    struct tc {
        const char* name;
        std::vector<std::string> chunks;
        lines want;
    } cases[] = {
        {"65,535 bytes before LF kept", {longest + "\nnext\n"}, {longest, "next"}},
        {"65,536 bytes dropped, next line kept", {longest + "x\nnext\n"}, {"next"}},
        {"over-long line dropped with all its parts", {longest, "xyz", "more", "\nnext"}, {"next"}},
        {"over-long last line without LF dropped", {"a\n", longest + "x"}, {"a"}},
        {"CR before LF dropped", {"a\r\n"}, {"a"}},
    };
    for (const auto& c : cases) {
        framed got = frame(readerLineFramer::forTraces(), c.chunks);
        EXPECT_EQ(got.lines, c.want) << c.name;
        EXPECT_FALSE(got.endedEarly) << c.name;
    }
}

// The handler can stop reading by returning false. It returns true for "a" (1 < 2) and false for
// "b" (2 < 2), so "c" is never handed over although it came in the same chunk. The framer then
// reports itself ended, but not because of an over-long line, which lets a caller tell the two
// causes apart.
TEST(ReaderFraming, HandlerStopsReading) {
    readerLineFramer framer = readerLineFramer::forEvents();
    int seen = 0;
    EXPECT_FALSE(framer.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(framer.ended());
    EXPECT_FALSE(framer.endedByOverLongLine());
}

// Fifteen chunks of 65,536 bytes make 983,040 bytes of one unfinished line, still under the limit.
// The sixteenth with its line feed would bring it to 1,048,577, one byte too many.
TEST(ReaderFraming, BufferNeverGrowsPastTheLineLimit) {
    readerLineFramer framer = readerLineFramer::forEvents();
    std::string chunk(65536, 'x');
    auto none = [](std::string_view) { return true; };
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(framer.feed(chunk, none));
    // Capacity is measured rather than length, so a buffer that reserves beyond the limit while
    // growing fails here even if the bytes it holds would fit.
    EXPECT_LE(framer.bufferCapacity(), readerMaxEventLine);
    EXPECT_FALSE(framer.feed(chunk + "\n", none));
    EXPECT_TRUE(framer.endedByOverLongLine());
}

// ---- strict JSON ----

TEST(ReaderJSON, StrictParsing) {
    struct tc {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"a":1})", true},
        {" {\"a\":1} \r\n\t", true},
        {R"({"a":1,"a":1})", false},                   // repeated key
        {R"({"a":{"b":1,"b":2}})", false},             // repeated key inside
        {R"({"a":[{"b":1},{"b":2}]})", true},          // same key in sibling objects
        {R"({"type":1,"t\u0079pe":2})", false},        // repeated once the escape is read
        {R"({"a":1} x)", false},                       // trailing text
        {R"({"a":1}{"b":2})", false},                  // second value
        {"\xEF\xBB\xBF{\"a\":1}", false},              // byte-order mark
        {"{\"a\":\"\xff\"}", false},                   // invalid UTF-8
        {R"({"a":"\ud800"})", false},                  // lone surrogate escape
        {"", false},
        {"{\"a\":1,}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReaderJSON(c.text).has_value(), c.valid) << c.text;
}

// The form of the number decides, not just its value: 1.0 and 1e2 are refused although both are
// whole. One step past either end of the range gives nothing instead of wrapping or clamping.
TEST(ReaderJSON, Int64Range) {
    struct tc {
        const char* text;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"-0", 0},
        {"true", std::nullopt},
        {"\"1\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readerJSONInt64(nlohmann::json::parse(c.text)), c.want) << c.text;
}

TEST(ReaderJSON, CompactKeepsStringsAndOrder) {
    EXPECT_EQ(compactReaderJSON(" { \"z\" : [ 1 , 2.50 ] ,\n\t\"a\" : \"x y\\\" \\\\ \" , \"m\":{ \"b\":1,\"a\":2 } } "),
              R"({"z":[1,2.50],"a":"x y\" \\ ","m":{"b":1,"a":2}})");
}

// Lines at the line limit whose shape made reading quadratic: each is read in one pass,
// valid ones decode, and a repeated key is still refused.
TEST(ReaderJSON, HostileLinesAtTheLimitReadInOnePass) {
    const readerHostView ready{.epoch = 5, .workerReady = true, .configurationReady = true};
    const std::size_t size = readerMaxEventLine - 1;  // the line feed takes the last byte
    for (const auto& c : hostileCases) {
        SCOPED_TRACE(c.name);
        const std::string line = hostileJSON(R"({"schemaVersion":1,"type":"cue","x":)", c.shape, size);
        ASSERT_EQ(line.size(), size);
        readerAcceptance got;
        EXPECT_LT(timeOf([&] { got = acceptReaderLine(line, ready); }), hostileReadBound);
        EXPECT_EQ(got.verdict, hostileShapeIsValid(c.shape) ? readerVerdict::accept : readerVerdict::endWorker);
    }
    // The shape as first reported, 1,048,574 bytes of empty objects, also as a trace
    // object, which is ignored and so never ended the worker that kept sending it.
    for (const std::string type : {"cue", "trace"}) {
        SCOPED_TRACE(type);
        const std::string line =
            hostileJSON(R"({"schemaVersion":1,"type":")" + type + R"(","x":)", hostileShape::emptyObjects, 1048574);
        readerDecodedLine got;
        EXPECT_LT(timeOf([&] { got = decodeReaderEvent(line); }), hostileReadBound);
        EXPECT_EQ(got.kind, type == "cue" ? readerLineKind::event : readerLineKind::trace);
    }
}

// ---- events ----

readerDecodedLine decode(std::string_view line) { return decodeReaderEvent(line); }

// Invalid and trace are told apart because acceptance ends the worker for the first and ignores
// the second. A well-formed object whose type is "trace" stays a trace even with another schema
// version or a member of the wrong type; with trailing text it isn't valid JSON and is invalid.
// Any other type needs the integer schema version 1 and members of the right JSON type. 2147483648
// is one more than a signed 32-bit bound can hold.
TEST(ReaderEvents, DecodingKinds) {
    struct tc {
        const char* name;
        std::string line;
        readerLineKind want;
    } cases[] = {
        {"ready", R"({"schemaVersion":1,"type":"ready"})", readerLineKind::event},
        {"unknown members ignored", R"({"schemaVersion":1,"type":"ready","extra":{"x":[1,2]}})", readerLineKind::event},
        {"recommendationId and productIds read but unused",
         R"({"schemaVersion":1,"type":"cue","recommendationId":"r","productIds":[1,2]})", readerLineKind::event},
        {"null members count as absent", R"({"schemaVersion":1,"type":"cue","epoch":null,"sourceBounds":null})",
         readerLineKind::event},
        {"empty line", "", readerLineKind::invalid},
        {"not JSON", "ready", readerLineKind::invalid},
        {"not an object", R"([{"schemaVersion":1,"type":"ready"}])", readerLineKind::invalid},
        {"trailing text", R"({"schemaVersion":1,"type":"ready"} x)", readerLineKind::invalid},
        {"wrong JSON type", R"({"schemaVersion":1,"type":"cue","epoch":"5"})", readerLineKind::invalid},
        {"fraction where an integer belongs", R"({"schemaVersion":1,"type":"cue","epoch":5.0})", readerLineKind::invalid},
        {"integer out of range", R"({"schemaVersion":1,"type":"cue","epoch":9223372036854775808})",
         readerLineKind::invalid},
        {"bounds outside 32 bits", R"({"schemaVersion":1,"type":"cue","sourceBounds":{"left":2147483648}})",
         readerLineKind::invalid},
        {"null inside a list", R"({"schemaVersion":1,"type":"cue","ruleIds":["a",null]})", readerLineKind::invalid},
        {"schema version 2", R"({"schemaVersion":2,"type":"ready"})", readerLineKind::invalid},
        {"schema version missing", R"({"type":"ready"})", readerLineKind::invalid},
        {"schema version 1.0", R"({"schemaVersion":1.0,"type":"ready"})", readerLineKind::invalid},
        {"repeated key", R"({"schemaVersion":1,"type":"clear","type":"ready"})", readerLineKind::invalid},
        {"key in other case is another member", R"({"SchemaVersion":1,"type":"ready"})", readerLineKind::invalid},
        {"trace", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":1,"records":[]})", readerLineKind::trace},
        {"trace of schema 2", R"({"schemaVersion":2,"type":"trace"})", readerLineKind::trace},
        {"trace with a wrong member type", R"({"schemaVersion":1,"type":"trace","epoch":"x"})", readerLineKind::trace},
        {"trace with trailing text", R"({"schemaVersion":1,"type":"trace"} x)", readerLineKind::invalid},
        {"type not a text on a second look", R"({"schemaVersion":2,"type":7})", readerLineKind::invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.line).kind, c.want) << c.name;
}

TEST(ReaderEvents, CueMembers) {
    auto d = decode(R"({"schemaVersion":1,"type":"cue","epoch":5,"practiceId":7,"ruleIds":["blepharitis"],)"
                    R"("productIds":[99],"expiresAt":1700000000000,"contextId":"ctx-1","sourceKey":"k",)"
                    R"("sourceBounds":{"left":-10,"top":20,"right":300,"bottom":400,"z":1},"reason":42,"code":null})");
    // An assertion, since the members read below mean nothing if the line wasn't decoded as an
    // event.
    ASSERT_EQ(d.kind, readerLineKind::event);
    readerCue cue = readerCueFromEvent(d.message);
    EXPECT_EQ(cue.Epoch, 5);
    EXPECT_EQ(cue.PracticeID, 7);
    EXPECT_EQ(cue.RuleIDs, std::vector<std::string>{"blepharitis"});
    EXPECT_EQ(cue.ProductIDs, std::vector<std::int64_t>{99});
    EXPECT_EQ(cue.ExpiresAt, 1700000000000);
    EXPECT_EQ(cue.ContextID, "ctx-1");
    EXPECT_EQ(d.message.sourceKey, "k");
    EXPECT_EQ(d.message.sourceBounds, (Rect{-10, 20, 300, 400}));
    // A reason of the wrong JSON type doesn't spoil the event, unlike an epoch given as text: the
    // number 42 is read as "none".
    EXPECT_EQ(readerReason(d.message.reason), "none");

    // Sides left out of the bounds are zero, so {"right":5} gives 0, 0, 5, 0.
    auto partial = decode(R"({"schemaVersion":1,"type":"cue","sourceBounds":{"right":5}})");
    EXPECT_EQ(partial.message.sourceBounds, (Rect{0, 0, 5, 0}));
}

TEST(ReaderEvents, Acceptance) {
    readerHostView ready{.buildEnvironment = "staging",
                         .epoch = 5,
                         .workerReady = true,
                         .configurationReady = true,
                         .holdSerial = 3,
                         .chartSerial = 8};
    readerHostView fresh = ready;
    fresh.workerReady = false;
    readerHostView unconfigured = ready;
    unconfigured.configurationReady = false;
    readerHostView paused = ready;
    paused.paused = true;
    readerHostView holding = ready;
    holding.holdBlocks = true;
    readerHostView charting = ready;
    charting.chartPending = true;
    readerHostView production = ready;
    production.buildEnvironment = "production";

    auto line = [](std::string members) { return R"({"schemaVersion":1,)" + members + "}"; };
    using v = readerVerdict;
    struct tc {
        const char* name;
        std::string line;
        const readerHostView& host;
        v want;
        std::string diagnostic;
    } cases[] = {
        {"first ready", line(R"("type":"ready")"), fresh, v::accept, ""},
        {"second ready", line(R"("type":"ready")"), ready, v::endWorker, "READER_DUPLICATE_READY"},
        {"engine ready", line(R"("type":"engine","status":"ready")"), ready, v::accept, ""},
        {"engine Ready", line(R"("type":"engine","status":"Ready")"), ready, v::endWorker, ""},
        {"engine without status", line(R"("type":"engine")"), ready, v::endWorker, ""},
        {"state watching", line(R"("type":"state","epoch":5,"status":"watching")"), ready, v::accept, ""},
        {"bad state under a ready configuration", line(R"("type":"state","epoch":5,"status":"busy")"), ready,
         v::endWorker, "READER_BAD_STATE"},
        {"bad state without a ready configuration", line(R"("type":"state","epoch":5,"status":"busy")"),
         unconfigured, v::ignore, ""},
        {"bad state while paused", line(R"("type":"state","epoch":5,"status":"busy")"), paused, v::ignore, ""},
        {"bad state of an old epoch", line(R"("type":"state","epoch":4,"status":"busy")"), ready, v::ignore, ""},
        {"cue", line(R"("type":"cue")"), ready, v::accept, ""},
        {"cue while a hold waits", line(R"("type":"cue")"), holding, v::ignore, ""},
        {"cue while a chart is pending", line(R"("type":"cue")"), charting, v::ignore, ""},
        {"clear", line(R"("type":"clear","epoch":5)"), ready, v::accept, ""},
        {"clear of an old epoch", line(R"("type":"clear","epoch":4)"), ready, v::ignore, ""},
        {"clear without epoch", line(R"("type":"clear")"), ready, v::ignore, ""},
        {"chart_reset echo", line(R"("type":"chart_reset","epoch":5,"serial":8)"), charting, v::accept, ""},
        {"chart_reset older serial", line(R"("type":"chart_reset","epoch":5,"serial":7)"), charting, v::ignore, ""},
        {"chart_reset nothing pending", line(R"("type":"chart_reset","epoch":5,"serial":8)"), ready, v::ignore, ""},
        {"presentation echo", line(R"("type":"presentation","epoch":5,"serial":3,"held":false)"), ready, v::accept,
         ""},
        {"presentation older serial", line(R"("type":"presentation","epoch":5,"serial":2,"held":false)"), ready,
         v::ignore, ""},
        {"presentation without held", line(R"("type":"presentation","epoch":5,"serial":3)"), ready, v::accept, ""},
        {"diagnostic", line(R"("type":"diagnostic","epoch":5,"code":"READER_FULL_FRAME")"), ready, v::accept,
         "READER_FULL_FRAME"},
        {"diagnostic in production", line(R"("type":"diagnostic","epoch":5,"code":"READER_FULL_FRAME")"), production,
         v::ignore, ""},
        {"diagnostic with a number", line(R"("type":"diagnostic","epoch":5,"code":17)"), ready, v::ignore, ""},
        {"trace", line(R"("type":"trace")"), ready, v::ignore, ""},
        {"unknown type", line(R"("type":"hello")"), ready, v::endWorker, "READER_UNKNOWN_EVENT"},
        {"type missing", line(R"("epoch":5)"), ready, v::endWorker, "READER_UNKNOWN_EVENT"},
        {"invalid line", "{", ready, v::endWorker, "READER_INVALID_JSON"},
        {"empty line", "", ready, v::endWorker, "READER_INVALID_JSON"},
        {"trace object of schema 2", R"({"schemaVersion":2,"type":"trace"})", ready, v::ignore, ""},
    };
    for (const auto& c : cases) {
        readerAcceptance got = acceptReaderLine(c.line, c.host);
        EXPECT_EQ(got.verdict, c.want) << c.name;
        EXPECT_EQ(got.diagnostic, c.diagnostic) << c.name;
    }
}

// ---- commands ----

TEST(ReaderCommands, Encoding) {
    // Spaces, a line break and unsorted keys show how a raw member is treated: it is compacted but
    // keeps its own key order, while the command's outer keys come out sorted.
    const std::string config = "{ \"status\" : \"ready\",\n \"effectiveRules\" : [ { \"id\" : \"a b\" } ], \"b\":1 }";
    const std::string seed(64, 'a');
    // An empty seed leaves sourceKeySeed out altogether. The bare {"t":...} commands come out
    // without schemaVersion, so that member is put in by the functions that build commands and not
    // by the encoder. Text that isn't UTF-8 or a raw member that isn't JSON yields no line at all,
    // never a partial one.
    struct tc {
        const char* name;
        readerCommand command;
        std::optional<std::string> want;
    } cases[] = {
        {"configure with seed", readerConfigureCommand(5, config, seed),
         R"({"config":{"status":"ready","effectiveRules":[{"id":"a b"}],"b":1},"epoch":5,"schemaVersion":1,)"
         R"("sourceKeySeed":")" + seed + R"(","type":"configure"})" "\n"},
        {"configure without seed", readerConfigureCommand(5, "{}", ""),
         R"({"config":{},"epoch":5,"schemaVersion":1,"type":"configure"})" "\n"},
        {"pause", readerPauseCommand(true), R"({"paused":true,"schemaVersion":1,"type":"pause"})" "\n"},
        {"revoke", readerRevokeCommand(9), R"({"epoch":9,"schemaVersion":1,"type":"revoke"})" "\n"},
        {"chart_reset", readerChartResetCommand(9, 4),
         R"({"epoch":9,"schemaVersion":1,"serial":4,"type":"chart_reset"})" "\n"},
        {"presentation", readerPresentationCommand(-1, false),
         R"({"held":false,"schemaVersion":1,"serial":-1,"type":"presentation"})" "\n"},
        {"text escaped", readerCommand{{"t", std::string("a\"\n\x01")}}, "{\"t\":\"a\\\"\\n\\u0001\"}\n"},
        {"text not UTF-8", readerCommand{{"t", std::string("\xff")}}, std::nullopt},
        {"raw member not JSON", readerConfigureCommand(5, "{", ""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeReaderCommand(c.command), c.want) << c.name;
}

TEST(ReaderCommands, SizeLimit) {
    // The 8 bytes around the text. Taking them off the wanted size gives the number of x's, and as
    // an x needs no escape, the encoded JSON has exactly that size.
    const std::string frame = R"({"t":""})";
    auto ofSize = [&](std::size_t size) { return readerCommand{{"t", std::string(size - frame.size(), 'x')}}; };
    auto exact = encodeReaderCommand(ofSize(readerMaxCommand));
    ASSERT_TRUE(exact.has_value());
    // The limit applies to the JSON alone, so the longest line sent is one byte longer than
    // readerMaxCommand. A reader of these lines has to allow for that byte.
    EXPECT_EQ(exact->size(), readerMaxCommand + 1);  // with its line feed
    EXPECT_EQ(encodeReaderCommand(ofSize(readerMaxCommand + 1)), std::nullopt);
}

}  // namespace
