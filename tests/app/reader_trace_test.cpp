#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "reader_trace.h"
#include "test_folder.h"

namespace {

using namespace std::chrono_literals;
using fields = std::vector<std::pair<std::string, std::string>>;  // key → raw JSON text, in order

// Values go in unquoted and unchecked, so the caller supplies any quotes and may write text such
// as `01` that a JSON library would refuse to produce. An output longer than the opening brace
// means a member is already there, hence the comma.
std::string object(const fields& f) {
    std::string out = "{";
    for (const auto& [k, v] : f) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    return out + "}";
}

// Replaces (or with an empty value removes, or appends) members of a record.
fields with(fields f, const fields& changes) {
    // Changes apply in order, each to the first member with that key. An empty value removes a
    // member only if the key is present: for an absent key it would be appended with nothing after
    // the colon.
    for (const auto& [k, v] : changes) {
        auto it = std::find_if(f.begin(), f.end(), [&](auto& x) { return x.first == k; });
        if (it == f.end()) f.push_back({k, v});
        else if (v.empty()) f.erase(it);
        else it->second = v;
    }
    // `f` was taken by value, so the shared record constants stay as they are and each case starts
    // from the same baseline.
    return f;
}

// A valid baseline that cases change one or two members at a time. `f0` (9) is below `f` (10),
// because a read record with `f0` above `f` is refused.
const fields readRecord = {
    {"k", "\"read\""}, {"t", "1000"}, {"f", "10"}, {"f0", "9"}, {"m", "true"}, {"c", "5"}, {"wk", "5"},
    {"init", "0"}, {"memo", "0"}, {"uia", "3"}, {"up", "1"}, {"uo", "\"OK\""}, {"un", "\"1_15\""}, {"x", "2"},
    {"cal", "0"}, {"aft", "1"}, {"done", "20"}, {"age", "30"}, {"route", "\"ocr\""}, {"rs", "[\"NONE\"]"},
    {"rsx", "0"}, {"out", "\"NONE\""},
};
// Here `f` (3) must not pass `fa` (4): the range cases move `f` to 4, which is accepted, and to 5,
// which is not. The empty `rs` list is valid.
const fields roiRecord = {
    {"k", "\"roi\""}, {"t", "1"}, {"f", "3"}, {"fa", "4"}, {"c", "1"}, {"rst", "1"}, {"x", "1"}, {"aft", "1"},
    {"done", "1"}, {"age", "1"}, {"rs", "[]"}, {"rsx", "0"}, {"out", "\"NO_WORKER\""},
};
// The reason counts have ROI_AGE before NONE on purpose: the canonical-line test expects them
// stored the other way round, sorted by key.
const fields aggRecord = {
    {"k", "\"agg\""}, {"t", "1"}, {"win", "1000"}, {"w", "2"}, {"cn", "3"}, {"ci", "4"}, {"cm", "5"}, {"gm", "6"},
    {"r", "{\"ROI_AGE\":2,\"NONE\":1}"}, {"sk", "0"}, {"qd", "0"},
};
// A complete `wt` value, also out of key order. Cases cut off its last brace to add a key, so it
// must end in exactly one `}`.
const std::string wtObject =
    "{\"dec\":1,\"uia\":2,\"ocr\":3,\"mat\":4,\"tot\":10,\"route\":\"memo\",\"prov\":\"cpu\",\"fb\":\"none\"}";
// The shortest valid record used here, 27 characters, so that 200 of them stay far below the limit
// on the length of a line.
const std::string evRecord = R"({"k":"ev","t":1,"r":"NONE"})";

// Records are pasted in as they stand, so a broken one reaches the decoder unchanged. An empty
// list gives `[]`, which is a valid batch that adds no rows.
std::string batch(std::int64_t epoch, std::int64_t seq, const std::vector<std::string>& records) {
    std::string list = "[";
    for (std::size_t i = 0; i < records.size(); ++i) list += (i ? "," : "") + records[i];
    return object({{"schemaVersion", "1"}, {"type", "\"trace\""}, {"epoch", std::to_string(epoch)},
                   {"seq", std::to_string(seq)}, {"records", list + "]"}});
}

// `recordValid` puts one record in an otherwise good envelope, so a refusal comes from the record.
// It does not tell `invalid` from `notTrace`; the envelope test does that.
readerTraceVerdict verdictOf(const std::string& line) { return decodeReaderTraceLine(line).verdict; }
bool recordValid(const std::string& record) { return verdictOf(batch(1, 1, {record})) == readerTraceVerdict::batch; }

// A fixed receive time, 2025-12-06 05:46:40 UTC, so that stored lines and file names can be
// compared as exact text.
const auto start = readerTraceClock::time_point(std::chrono::milliseconds(1765000000000));

}  // namespace

// Most refused cases differ from a valid record in one respect, so a failure points to one rule.
// Limits are tried in pairs, the last accepted value and the first refused one.
TEST(readerTraceTest, recordKindsAndRanges) {
    struct recordCase {
        const char* name;
        std::string record;
        bool valid;
    };
    // Seven days are 7 × 24 × 3600 × 1000 = 604,800,000 ms, the largest `t`. The `c` field takes
    // -1 to 600,000, counts stop at 1,000,000,000 and frames at 2^31 - 1. The duplicate key is
    // inserted just after the opening brace, because `with` would replace the existing `t` instead
    // of adding a second. NO_RESPONSE is accepted as `out` on a read record, while PUBLISHED
    // belongs to a pub record.
    const recordCase cases[] = {
        {"read record", object(readRecord), true},
        {"read with wt", object(with(readRecord, {{"wt", wtObject}})), true},
        {"roi", object(roiRecord), true},
        {"agg with reason counts", object(aggRecord), true},
        {"ev", evRecord, true},
        {"run", R"({"k":"run","v":1,"t":0,"up":604800000,"qd":1000000000})", true},
        {"worker",
         R"({"k":"worker","t":1,"lane":"clock","w":1,"hello_ms":-1,"st":"ready","err":"none","prov":"dml","fb":"none","adapter":"discrete","vendor":"amd","init_ms":600000,"ocr_init_ms":0})",
         true},
        {"pub", R"({"k":"pub","t":1,"f":1,"q":1,"age":1,"gap":1,"rs":["CAL_ACCEPT"],"rsx":1,"out":"PUBLISHED"})", true},
        {"t written 1.0", object(with(readRecord, {{"t", "1.0"}})), false},
        {"t written 01", object(with(readRecord, {{"t", "01"}})), false},
        {"t written +1", object(with(readRecord, {{"t", "+1"}})), false},
        {"t written 1e3", object(with(readRecord, {{"t", "1e3"}})), false},
        {"t written -0", object(with(readRecord, {{"t", "-0"}})), false},
        {"t as text", object(with(readRecord, {{"t", "\"1\""}})), false},
        {"t at seven days", object(with(readRecord, {{"t", "604800000"}})), true},
        {"t one past seven days", object(with(readRecord, {{"t", "604800001"}})), false},
        {"ms -1", object(with(readRecord, {{"c", "-1"}})), true},
        {"ms -2", object(with(readRecord, {{"c", "-2"}})), false},
        {"ms 600,000", object(with(readRecord, {{"c", "600000"}})), true},
        {"ms 600,001", object(with(readRecord, {{"c", "600001"}})), false},
        {"count -1", object(with(readRecord, {{"rsx", "-1"}})), false},
        {"count 1,000,000,000", object(with(readRecord, {{"rsx", "1000000000"}})), true},
        {"count 1,000,000,001", object(with(readRecord, {{"rsx", "1000000001"}})), false},
        {"frame 2,147,483,647", object(with(readRecord, {{"f", "2147483647"}})), true},
        {"frame 2,147,483,648", object(with(readRecord, {{"f", "2147483648"}})), false},
        {"integer past 64 bits", object(with(readRecord, {{"f", "99999999999999999999"}})), false},
        {"f0 above f", object(with(readRecord, {{"f0", "10"}, {"f", "9"}})), false},
        {"f0 equal to f", object(with(readRecord, {{"f0", "9"}, {"f", "9"}})), true},
        {"roi f above fa", object(with(roiRecord, {{"f", "5"}})), false},
        {"roi f equal to fa", object(with(roiRecord, {{"f", "4"}})), true},
        {"duplicate key", object(with(readRecord, {})) .insert(1, "\"t\":1,"), false},
        {"extra key", object(with(readRecord, {{"note", "1"}})), false},
        {"missing key", object(with(readRecord, {{"age", ""}})), false},
        {"wt missing a key", object(with(readRecord, {{"wt", R"({"dec":1})"}})), false},
        {"wt with an extra key", object(with(readRecord, {{"wt", wtObject.substr(0, wtObject.size() - 1) + ",\"x\":1}"}})), false},
        {"wt on a pub record", R"({"k":"pub","t":1,"f":1,"q":1,"age":1,"gap":1,"rs":[],"rsx":1,"out":"PUBLISHED","wt":{}})", false},
        {"bool as number", object(with(readRecord, {{"m", "1"}})), false},
        {"enumeration value in the wrong case", object(with(readRecord, {{"uo", "\"ok\""}})), false},
        {"read_out extra value", object(with(readRecord, {{"out", "\"NO_RESPONSE\""}})), true},
        {"pub_out value on a read record", object(with(readRecord, {{"out", "\"PUBLISHED\""}})), false},
        {"unknown reason", object(with(readRecord, {{"rs", "[\"SOMETHING\"]"}})), false},
        {"reason counts with a count out of range", object(with(aggRecord, {{"r", R"({"NONE":-1})"}})), false},
        {"reason counts with an unknown key", object(with(aggRecord, {{"r", R"({"none":1})"}})), false},
        {"reason counts with a repeated key", object(with(aggRecord, {{"r", R"({"NONE":1,"NONE":2})"}})), false},
        {"run version 2", R"({"k":"run","v":2,"t":0,"up":0,"qd":0})", false},
        {"unknown kind", R"({"k":"walk","t":1})", false},
        {"kind missing", R"({"t":1,"r":"NONE"})", false},
        {"not an object", "[1]", false},
    };
    // The trace gives the case name and the expectation does not stop the loop, so one run shows
    // all failing cases with their text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordValid(c.record), c.valid) << c.record;
    }
    // Builds a list of `n` equal reasons. Twelve copies pass and thirteen fail, so the length is
    // what is limited; a repeated reason is no error.
    auto reasons = [](int n) {
        std::string list;
        for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::string("\"NONE\"");
        return "[" + list + "]";
    };
    EXPECT_TRUE(recordValid(object(with(readRecord, {{"rs", reasons(12)}}))));
    EXPECT_FALSE(recordValid(object(with(readRecord, {{"rs", reasons(13)}}))));
}

// Separates two kinds of refusal. `invalid` is a trace line that breaks a rule and `notTrace` is
// some other output; admission counts the first as an invalid batch and passes over the second in
// silence.
TEST(readerTraceTest, envelope) {
    const std::string good = batch(3, 7, {evRecord});
    auto records = [](int n) { return std::vector<std::string>(std::size_t(n), evRecord); };
    // Pads with spaces after the opening brace, where JSON permits them, so that only the length
    // changes. `length` must be at least `good.size()`, or the unsigned subtraction wraps round to
    // a huge count.
    auto padded = [&](std::size_t length) {
        std::string line = good;
        line.insert(1, std::string(length - good.size(), ' '));
        return line;
    };
    struct envelopeCase {
        const char* name;
        std::string line;
        readerTraceVerdict want;
    };
    using V = readerTraceVerdict;
    // The line limit is 60 × 1024 = 61,440 bytes, and 201 short records come to under 6,000, so
    // that case fails on the record count alone. The largest `seq` is 2^53 - 1, up to which a
    // double holds each integer exactly. A line cut short is `notTrace`, but a complete trace
    // object with text after it is `invalid`.
    const envelopeCase cases[] = {
        {"a good batch", good, V::batch},
        {"no records", batch(3, 7, {}), V::batch},
        {"200 records", batch(3, 7, records(200)), V::batch},
        {"201 records", batch(3, 7, records(201)), V::invalid},
        {"61,440 bytes", padded(61440), V::batch},
        {"61,441 bytes", padded(61441), V::invalid},
        {"a sixth key", good.substr(0, good.size() - 1) + ",\"x\":1}", V::invalid},
        {"a key missing", R"({"schemaVersion":1,"type":"trace","epoch":1,"records":[]})", V::invalid},
        {"a repeated key", R"({"schemaVersion":1,"type":"trace","epoch":1,"epoch":1,"records":[]})", V::invalid},
        {"schema version 1.0", R"({"schemaVersion":1.0,"type":"trace","epoch":1,"seq":1,"records":[]})", V::invalid},
        {"schema version 2", R"({"schemaVersion":2,"type":"trace","epoch":1,"seq":1,"records":[]})", V::invalid},
        {"seq 01", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":01,"records":[]})", V::invalid},
        {"seq -1", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":-1,"records":[]})", V::invalid},
        {"seq 2^53 - 1", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":9007199254740991,"records":[]})", V::batch},
        {"seq 2^53", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":9007199254740992,"records":[]})", V::invalid},
        {"records not a list", R"({"schemaVersion":1,"type":"trace","epoch":1,"seq":1,"records":{}})", V::invalid},
        {"text after the object", good + "x", V::invalid},
        {"a second object after it", good + good, V::invalid},
        {"white space around it", "  " + good + " \r", V::batch},
        {"one bad record spoils the batch", batch(3, 7, {evRecord, R"({"k":"ev","t":1})"}), V::invalid},
        {"another type", R"({"schemaVersion":1,"type":"diagnostic","epoch":1})", V::notTrace},
        {"not JSON", "trace", V::notTrace},
        {"cut short", good.substr(0, good.size() - 1), V::notTrace},
        {"empty", "", V::notTrace},
        {"a list", "[" + good + "]", V::notTrace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictOf(c.line), c.want);
    }
}

// A stored row is rebuilt from the parsed record, not copied from the input: white space goes,
// escapes are decoded and keys are sorted. Equal records therefore give equal text however they
// were written.
TEST(readerTraceTest, storedLineIsCanonical) {
    const std::string record = R"( { "t" : 5 , "r" : "\u004eONE" , "k" : "ev" } )";
    readerTraceRing ring("staging", "1.0.21", std::string(64, 'a'));
    const auto token = ring.beginProcess();
    ASSERT_TRUE(ring.admit(token, "staging", 4, true, batch(4, 0, {record}), start));
    // Two records in one batch become two rows, both with `b` 1, the batch's sequence number.
    ASSERT_TRUE(ring.admit(token, "staging", 4, true,
                           batch(4, 1, {object(with(aggRecord, {})), object(with(readRecord, {{"wt", wtObject}}))}),
                           start));
    const auto rows = ring.rows();
    ASSERT_EQ(rows.size(), 3u);
    // `rx` is the receive time in milliseconds, `e` the epoch and `b` the sequence number, wrapped
    // round the record in `r`.
    EXPECT_EQ(*rows[0].line, R"({"rx":1765000000000,"e":4,"b":0,"r":{"k":"ev","r":"NONE","t":5}})");
    EXPECT_EQ(*rows[1].line,
              R"({"rx":1765000000000,"e":4,"b":1,"r":{"ci":4,"cm":5,"cn":3,"gm":6,"k":"agg","qd":0,"r":{"NONE":1,"ROI_AGE":2},"sk":0,"t":1,"w":2,"win":1000}})");
    // Sorting reaches into nested objects too: `dec`, `uia`, `ocr` come back as `dec`, `fb`, `mat`
    // and so on, with `x` following `wt`.
    EXPECT_NE(rows[2].line->find(R"("wt":{"dec":1,"fb":"none","mat":4,"ocr":3,"prov":"cpu","route":"memo","tot":10,"uia":2},"x":2}})"),
              std::string::npos);
    // Each row counts one byte more than its text, which matches the line feed that a save writes
    // after it; three rows add 3.
    EXPECT_EQ(ring.counts().size, std::int64_t(rows[0].line->size() + rows[1].line->size() + rows[2].line->size() + 3));
}

TEST(readerTraceTest, admission) {
    struct step {
        const char* name;
        std::string environment;
        std::int64_t fencedEpoch;
        bool ready;
        std::string line;
        bool stored;
        std::int64_t invalid;  // the ring's count afterwards
    };
    const std::string bad = batch(5, 1, {R"({"k":"ev"})"});
    const step steps[] = {
        {"production: a valid line changes nothing", "production", 5, true, batch(5, 1, {evRecord}), false, 0},
        {"production: nor does an invalid one", "production", 5, true, bad, false, 0},
        {"before the worker is ready", "staging", 5, false, bad, false, 0},
        {"another type on standard error", "staging", 5, true, R"({"type":"log","x":1})", false, 0},
        {"epoch 0 ignored without counting", "staging", 0, true, batch(0, 1, {evRecord}), false, 0},
        {"an epoch other than the fenced one", "staging", 5, true, batch(4, 1, {evRecord}), false, 0},
        {"another epoch's invalid records are not looked at", "staging", 5, true, batch(4, 1, {R"({"k":"ev"})"}),
         false, 0},
        {"epoch 0 with invalid records", "staging", 5, true, batch(0, 1, {R"({"k":"ev"})"}), false, 0},
        {"an invalid batch counts", "staging", 5, true, bad, false, 1},
        {"seq 5", "staging", 5, true, batch(5, 5, {evRecord}), true, 1},
        {"seq 5 again", "staging", 5, true, batch(5, 5, {evRecord}), false, 2},
        {"seq 4 in the same epoch", "staging", 5, true, batch(5, 4, {evRecord}), false, 3},
        {"seq 6", "staging", 5, true, batch(5, 6, {evRecord}), true, 3},
        {"seq 3 after an epoch change", "staging", 6, true, batch(6, 3, {evRecord}), true, 3},
    };
    readerTraceRing ring("staging", "", "");
    const auto token = ring.beginProcess();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(admitReaderTraceFromScanner(&ring, token, s.environment, s.fencedEpoch, s.ready, s.line, start),
                  s.stored);
        EXPECT_EQ(ring.counts().invalid, s.invalid);
    }
    EXPECT_EQ(ring.counts().rows, 3u);

    // A new process: the old one's lines are dropped without counting; the new one may
    // start its sequence again.
    const auto next = ring.beginProcess();
    EXPECT_FALSE(ring.admit(token, "staging", 6, true, batch(6, 9, {evRecord}), start));
    EXPECT_FALSE(ring.admit(token, "staging", 6, true, bad, start));
    EXPECT_EQ(ring.counts().invalid, 3);
    EXPECT_TRUE(ring.admit(next, "staging", 6, true, batch(6, 0, {evRecord}), start));
    EXPECT_FALSE(admitReaderTraceFromScanner(nullptr, next, "staging", 6, true, batch(6, 1, {evRecord}), start));
}

TEST(readerTraceTest, ringKeepsTwentyThousandRows) {
    readerTraceRing ring("staging", "", "");
    const auto token = ring.beginProcess();
    const std::vector<std::string> full(200, evRecord);
    for (int seq = 0; seq < 100; ++seq) ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, seq, full), start));
    EXPECT_EQ(ring.counts().rows, 20000u);
    EXPECT_EQ(ring.counts().dropped, 0);
    const auto oldest = ring.rows().front().line;

    ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, 100, {R"({"k":"ev","t":2,"r":"NONE"})"}), start));
    const auto counts = ring.counts();
    EXPECT_EQ(counts.rows, 20000u);
    EXPECT_EQ(counts.dropped, 1);
    EXPECT_NE(ring.rows().front().line, oldest);
    EXPECT_NE(ring.rows().back().line->find("\"t\":2"), std::string::npos);
}

TEST(readerTraceTest, ringKeepsEightMebibytes) {
    readerTraceRing ring("staging", "", "");
    const auto token = ring.beginProcess();
    // Rows large enough that the byte limit bites before the row limit.
    std::string reasons = "[";
    for (int i = 0; i < 12; ++i) reasons += (i ? "," : "") + std::string("\"FULL_TIMING_RECEIVED_SUSPENDED\"");
    const std::string big = object(with(readRecord, {{"wt", wtObject}, {"rs", reasons + "]"}}));
    const std::vector<std::string> records(60, big);
    std::int64_t seq = 100;  // three digits throughout, so every row has the same size
    while (ring.counts().dropped == 0) ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, seq++, records), start));
    const auto counts = ring.counts();
    const std::int64_t rowSize = std::int64_t(ring.rows().front().line->size()) + 1;
    EXPECT_LE(counts.size, readerTraceMostBytes);
    EXPECT_GT(counts.size + rowSize, readerTraceMostBytes) << "evicts no more than it must";
    EXPECT_EQ(counts.size, std::int64_t(counts.rows) * rowSize);
    EXPECT_LT(counts.rows, readerTraceMostRows);
}

// Admits rows until the ring has taken in exactly `total` bytes (each row counted with its
// line feed): large rows first, then small "ev" rows whose `t` has as many digits as the
// rest needs.
void fillRingTo(readerTraceRing& ring, std::uint64_t token, std::int64_t total) {
    std::string reasons = "[";
    for (int i = 0; i < 12; ++i) reasons += (i ? "," : "") + std::string("\"FULL_TIMING_RECEIVED_SUSPENDED\"");
    const std::vector<std::string> large(60, object(with(readRecord, {{"wt", wtObject}, {"rs", reasons + "]"}})));
    std::int64_t seq = 100;  // three digits throughout
    std::int64_t taken = 0;
    std::int64_t batchBytes = 0;
    while (batchBytes == 0 || taken + batchBytes <= total - 4096) {
        const std::int64_t before = ring.counts().size;
        ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, seq++, large), start));
        batchBytes = ring.counts().size - before;
        taken += batchBytes;
    }
    const std::int64_t rx = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    auto evWithDigits = [](int digits) {
        const std::string t = digits == 1 ? "0" : "1" + std::string(std::size_t(digits - 1), '0');
        return R"({"k":"ev","r":"NONE","t":)" + t + "}";
    };
    const std::int64_t smallest = std::int64_t(readerTraceStoredLine(rx, 1, seq, evWithDigits(1)).size()) + 1;
    std::int64_t rest = total - taken;
    const std::int64_t rows = (rest + smallest + 7) / (smallest + 8);
    std::int64_t extra = rest - rows * smallest;
    ASSERT_GE(extra, 0);
    std::vector<std::string> records;
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t digits = 1 + std::min<std::int64_t>(8, extra);
        extra -= digits - 1;
        records.push_back(evWithDigits(int(digits)));
        if (records.size() == readerTraceBatchRecords || i + 1 == rows) {
            ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, seq++, records), start));
            records.clear();
        }
    }
    ASSERT_EQ(extra, 0);
}

TEST(readerTraceTest, ringEvictsOnlyPastEightMebibytes) {
    struct sizeCase {
        const char* name;
        std::int64_t total;
        std::int64_t dropped;
    };
    const sizeCase cases[] = {
        {"8,388,608 bytes are kept", readerTraceMostBytes, 0},
        {"one byte more drops the oldest row", readerTraceMostBytes + 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readerTraceRing ring("staging", "", "");
        const auto token = ring.beginProcess();
        fillRingTo(ring, token, c.total);
        const std::int64_t oldest = std::int64_t(ring.rows().front().line->size()) + 1;
        const auto counts = ring.counts();
        EXPECT_EQ(counts.dropped, c.dropped);
        EXPECT_EQ(counts.size, c.dropped ? c.total - oldest : c.total);
        EXPECT_LE(counts.size, readerTraceMostBytes);
    }
}

// A row is kept up to and including an age of 30 minutes and dropped one millisecond later. A
// negative age, as when the clock is set back, does not make a row expire.
TEST(readerTraceTest, ringKeepsThirtyMinutes) {
    struct ageCase {
        const char* name;
        std::chrono::milliseconds age;  // of the row when the ring is next looked at
        bool kept;
    };
    const ageCase cases[] = {
        {"29:59.999", 30min - 1ms, true},
        {"30:00", 30min, true},
        {"30:00.001", 30min + 1ms, false},
        {"received 1 ms in the future", -1ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readerTraceRing ring("staging", "", "");
        const auto token = ring.beginProcess();
        ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, 0, {evRecord}), start));
        // An empty batch makes the ring look at its ages at the later time without adding a row,
        // so the counts below speak of the first row alone.
        ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, 1, {}), start + c.age));
        EXPECT_EQ(ring.counts().rows, c.kept ? 1u : 0u);
        EXPECT_EQ(ring.counts().dropped, c.kept ? 0 : 1);
    }
}

namespace {

// A folder in memory whose failures are chosen by the test.
class memoryFolder final : public readerTraceFolder {
public:
    // File name to whole contents. Tests fill it beforehand to occupy names and read it afterwards
    // to see what a save left.
    std::map<std::string, std::string> files;
    std::set<std::string> removed;
    bool failPrepare = false, failCreate = false, failList = false;
    // At -1 writes do not fail. With 2, two writes succeed and count it down to 0, where it stays,
    // so all later writes fail as well.
    int failWriteAfter = -1;  // writes that succeed before one fails
    bool failClose = false;
    // Called from inside a save, which lets a test start a second save while the first is still
    // running.
    std::function<void()> onPrepare;

    status prepare() override {
        if (onPrepare) onPrepare();
        return failPrepare ? status(fail("no folder")) : status();
    }
    // The name appears with empty contents as soon as it is created, like a file on disk. A save
    // that fails later must remove it, or the test finds it still here.
    createOutcome createNew(const std::string& name, std::unique_ptr<file>& created) override {
        if (failCreate) return createOutcome::failed;
        if (files.contains(name)) return createOutcome::exists;
        files[name];
        created = std::make_unique<memoryFile>(*this, name);
        return createOutcome::created;
    }
    void remove(const std::string& name) override {
        files.erase(name);
        removed.insert(name);
    }
    result<std::vector<std::string>> regularFiles() override {
        if (failList) return fail("cannot list");
        std::vector<std::string> out;
        for (const auto& [name, _] : files) out.push_back(name);
        return out;
    }

private:
    // Holds a reference to its folder, which must outlive it. Bytes go straight into the folder's
    // map, so writing after the file was removed would bring the entry back.
    class memoryFile final : public file {
    public:
        memoryFile(memoryFolder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
        status write(std::string_view bytes) override {
            if (folder_.failWriteAfter == 0) return fail("disk full");
            if (folder_.failWriteAfter > 0) --folder_.failWriteAfter;
            folder_.files[name_] += bytes;
            return {};
        }
        // A failed close leaves the contents in place; clearing them away is up to the save.
        status close() override { return folder_.failClose ? status(fail("close")) : status(); }

    private:
        memoryFolder& folder_;
        std::string name_;
    };
};

// Splits on line feeds: `a\nb\n` gives `a` and `b` and ends with `at` at 4, the size. Text after
// the last line feed would leave `at` short of the size and fail the expectation.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    EXPECT_EQ(at, text.size()) << "every line ends with a line feed";
    return out;
}

}  // namespace

// Milliseconds are cut off, not rounded, so 999 ms still names second 40. Index 1 adds no suffix.
// The last two cases are one second apart and cross into 29 February 2000.
TEST(readerTraceTest, fileNamesInUTC) {
    struct nameCase {
        std::chrono::milliseconds unix;
        int index;
        const char* want;
    };
    const nameCase cases[] = {
        {1765000000000ms, 1, "reader-trace-20251206-054640.jsonl"},
        {1765000000999ms, 2, "reader-trace-20251206-054640-2.jsonl"},
        {0ms, 9, "reader-trace-19700101-000000-9.jsonl"},
        {951782399000ms, 1, "reader-trace-20000228-235959.jsonl"},
        {951782400000ms, 1, "reader-trace-20000229-000000.jsonl"},
    };
    for (const auto& c : cases) EXPECT_EQ(readerTraceFileName(readerTraceClock::time_point(c.unix), c.index), c.want);
}

TEST(readerTraceTest, saveWritesHeaderAndRows) {
    readerTraceRing ring("staging", "1.0.21", std::string(64, 'b'));
    const auto token = ring.beginProcess();
    ASSERT_TRUE(ring.admit(token, "staging", 2, true, batch(2, 0, {evRecord, object(roiRecord)}), start));
    // Repeats sequence number 0, so that the header has one invalid batch to report.
    ASSERT_FALSE(ring.admit(token, "staging", 2, true, batch(2, 0, {evRecord}), start));
    memoryFolder folder;
    // The file name and `savedAt` come from the time of the save, one second after the rows were
    // received, so the name ends in 41 and not 40.
    auto saved = ring.save(folder, start + 1s);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(saved->file, "reader-trace-20251206-054641.jsonl");
    EXPECT_EQ(saved->records, 2);
    const auto lines = linesOf(folder.files.at(saved->file));
    ASSERT_EQ(lines.size(), 3u);
    // The header keeps this fixed key order, unlike the rows, whose keys are sorted.
    EXPECT_EQ(lines[0],
              R"({"schemaVersion":1,"kind":"reader-trace","environment":"staging","appVersion":"1.0.21","readerManifest":")" +
                  std::string(64, 'b') + R"(","savedAt":1765000001000,"records":2,"dropped":0,"invalidBatches":1})");
    EXPECT_EQ(lines[1], *ring.rows()[0].line);
    EXPECT_EQ(lines[2], *ring.rows()[1].line);

    // Saving does not empty the ring; the same second gives "-2".
    auto again = ring.save(folder, start + 1s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file, "reader-trace-20251206-054641-2.jsonl");
    EXPECT_EQ(again->records, 2);

    // Rows older than 30 minutes leave the ring before a save and are counted as dropped.
    auto late = ring.save(folder, start + 31min);
    // At 31 minutes both rows are too old, so 2 are dropped, yet the save succeeds with a file
    // holding just the header.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->records, 0);
    EXPECT_NE(linesOf(folder.files.at(late->file))[0].find(R"("records":0,"dropped":2,"invalidBatches":1)"),
              std::string::npos);
}

// A malformed version or digest becomes an empty string and the header is still written. Each is
// judged by itself: in the second case the version stays and the upper-case digest goes.
TEST(readerTraceTest, headerDropsMalformedVersionAndDigest) {
    struct headerCase {
        std::string version, digest;
        const char* wantVersion;
        bool digestKept;
    };
    // A null `wantVersion` means that the version is kept as given. 64 characters are accepted and
    // 65 are not, nor is a space; a digest must be 64 lower-case hexadecimal digits.
    const headerCase cases[] = {
        {"1.0.21+build_7-rc", std::string(64, 'f'), "1.0.21+build_7-rc", true},
        {std::string(64, '1'), std::string(64, 'A'), nullptr, false},
        {std::string(65, '1'), std::string(63, 'a'), "", false},
        {"1.0 beta", std::string(64, 'g'), "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        const auto h = nlohmann::json::parse(readerTraceRing("staging", c.version, c.digest).header(0, 0));
        EXPECT_EQ(h["appVersion"], c.wantVersion ? std::string(c.wantVersion) : c.version);
        EXPECT_EQ(h["readerManifest"], c.digestKept ? c.digest : "");
    }
}

// Each failure must reach the caller as a short code and leave no file behind. The ring gets 500
// rows, and the case that fails after two writes relies on a save of them needing a third.
TEST(readerTraceTest, saveFailures) {
    readerTraceRing ring("staging", "", "");
    const auto token = ring.beginProcess();
    std::vector<std::string> records(100, object(with(readRecord, {{"wt", wtObject}})));
    for (int seq = 0; seq < 5; ++seq) ASSERT_TRUE(ring.admit(token, "staging", 1, true, batch(1, seq, records), start));

    auto code = [](const result<readerTraceSaved>& r) { return r ? std::string("saved") : readerTraceErrorCode(r.error()); };
    {
        SCOPED_TRACE("the plain name and -2 to -9 all taken");
        memoryFolder folder;
        // Occupies all nine names for this second. The save must give up without touching the old
        // files; once the ninth name is free, it takes that one.
        for (int i = 1; i <= 9; ++i) folder.files[readerTraceFileName(start, i)] = "old";
        EXPECT_EQ(code(ring.save(folder, start)), "trace_save_failed");
        EXPECT_EQ(folder.files.size(), 9u);
        folder.files.erase(readerTraceFileName(start, 9));
        auto saved = ring.save(folder, start);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->file, readerTraceFileName(start, 9));
    }
    struct failureCase {
        const char* name;
        std::function<void(memoryFolder&)> breakIt;
    };
    const failureCase failures[] = {
        {"folder cannot be made", [](memoryFolder& f) { f.failPrepare = true; }},
        {"file cannot be created", [](memoryFolder& f) { f.failCreate = true; }},
        {"first write fails", [](memoryFolder& f) { f.failWriteAfter = 0; }},
        {"a later write fails", [](memoryFolder& f) { f.failWriteAfter = 2; }},
        {"close fails", [](memoryFolder& f) { f.failClose = true; }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        memoryFolder folder;
        f.breakIt(folder);
        EXPECT_EQ(code(ring.save(folder, start)), "trace_save_failed");
        EXPECT_TRUE(folder.files.empty()) << "no partial file is left";
    }
    {
        SCOPED_TRACE("a save while another runs");
        memoryFolder folder;
        // Starts as a failure that maps to `trace_save_failed`, so `trace_save_busy` below proves
        // that the hook ran.
        result<readerTraceSaved> inner = fail("not run");
        // The inner save runs on the same thread inside the outer one, so it must be refused at
        // once: waiting would never end. It must also be refused before `prepare`, or the hook
        // would call itself again and again.
        folder.onPrepare = [&] { inner = ring.save(folder, start); };
        EXPECT_EQ(code(ring.save(folder, start)), "saved");
        EXPECT_EQ(code(inner), "trace_save_busy");
        EXPECT_EQ(code(ring.save(folder, start + 1s)), "saved") << "the flag is cleared afterwards";
    }
    memoryFolder folder;
    // A ring outside staging and a missing ring give the same code, so a caller handles both
    // alike.
    EXPECT_EQ(code(readerTraceRing("production", "", "").save(folder, start)), "trace_unavailable");
    EXPECT_EQ(code(saveReaderTrace(nullptr, folder, start)), "trace_unavailable");
    // Error text that is not one of the known codes falls back to the general one.
    EXPECT_EQ(readerTraceErrorCode(error{"anything else"}), "trace_save_failed");
}

// Pruning goes by the time stamp and index in the name, not by the file's own date, and passes
// over anything that is not a regular file with a trace name.
TEST(readerTraceTest, pruneKeepsTenNewestAndTheNewFile) {
    testFolder dir;
    const std::string logs = dir.file("logs");
    readerTraceRing ring("staging", "", "");
    auto folder = diskReaderTraceFolder(logs);
    ASSERT_TRUE(folder->prepare());
    auto touch = [&](const std::string& name) { std::ofstream(dir.file("logs/" + name)) << "x\n"; };
    // Ten older files, one with an index, and files that are not trace files.
    for (int i = 0; i < 9; ++i) touch(readerTraceFileName(start - std::chrono::hours(10 - i)));
    touch(readerTraceFileName(start - std::chrono::hours(10), 2));
    touch("reader-trace-20250101-000000-1.jsonl");
    touch("notes.txt");
    // A folder whose name is older than all the trace files: it would be the first to go if
    // folders counted.
    std::filesystem::create_directory(dir.file("logs/reader-trace-20000101-000000.jsonl"));

    auto saved = ring.save(*folder, start);
    ASSERT_TRUE(saved) << saved.error().text;
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(logs)) left.insert(e.path().filename().string());
    // Ten trace files, plus `notes.txt`, the name with index 1 and the folder, make 13.
    EXPECT_EQ(left.size(), 13u);
    EXPECT_FALSE(left.contains(readerTraceFileName(start - std::chrono::hours(10))))
        << "the eleventh, oldest by its time stamp, is removed";
    EXPECT_TRUE(left.contains(readerTraceFileName(start - std::chrono::hours(10), 2))) << "a higher index is newer";
    EXPECT_TRUE(left.contains(saved->file));
    EXPECT_TRUE(left.contains("notes.txt"));
    EXPECT_TRUE(left.contains("reader-trace-20250101-000000-1.jsonl")) << "index 1 is never written: not a trace name";
    EXPECT_TRUE(left.contains("reader-trace-20000101-000000.jsonl")) << "folders are left alone";

    // A file just written with an older stamp (the clock went back) is kept too.
    auto back = ring.save(*folder, start - std::chrono::hours(48));
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::filesystem::exists(dir.file("logs/" + back->file)));
    std::ifstream in(dir.file("logs/" + back->file));
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("\"kind\":\"reader-trace\""), std::string::npos);
}

// Creating a file must fail if the name is taken in any form, since a save relies on `exists` to
// move on to the next index.
TEST(readerTraceTest, diskFolderNeverOverwrites) {
    testFolder dir;
    auto folder = diskReaderTraceFolder(dir.file("logs"));
    ASSERT_TRUE(folder->prepare());
    std::unique_ptr<readerTraceFolder::file> f;
    ASSERT_EQ(folder->createNew("a.jsonl", f), readerTraceFolder::createOutcome::created);
    ASSERT_TRUE(f->write("kept\n"));
    ASSERT_TRUE(f->close());
    std::unique_ptr<readerTraceFolder::file> second;
    EXPECT_EQ(folder->createNew("a.jsonl", second), readerTraceFolder::createOutcome::exists);
    // The link points to a file that does not exist. Following it would create that file outside
    // the folder, which is why its absence is checked afterwards.
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("logs/b.jsonl"));
    EXPECT_EQ(folder->createNew("b.jsonl", second), readerTraceFolder::createOutcome::exists)
        << "a dangling link is not followed";
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
    // `createNew` does not make the folder; `prepare` does, so it must be called first. The result
    // is `failed`, not `exists`, as no other name would help.
    auto missing = diskReaderTraceFolder(dir.file("none/logs"));
    EXPECT_EQ(missing->createNew("c.jsonl", second), readerTraceFolder::createOutcome::failed);
}
