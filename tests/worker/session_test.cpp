// The worker's conversations with the host, replayed command by command; every line it
// writes is checked with the host's own decoders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "protocol.h"
#include "reader.h"
#include "reader_diagnostics.h"
#include "reader_scan.h"
#include "reader_trace.h"
#include "session.h"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-12-18T14:00:00Z, the configuration's fetch time; the session runs a minute later.
constexpr std::int64_t fetchedMs = 1797602400000;
constexpr std::int64_t startMs = fetchedMs + 60000;
constexpr std::int64_t epoch = 41;

const std::string configText = R"({"schemaVersion":1,"ruleVersion":"extension-available-0.9.4","status":"ready",)"
                               R"("practiceId":7,"epoch":41,"fetchedAt":"2026-12-18T14:00:00.000Z","effectiveRules":[)"
                               R"({"id":"dry-eye-disease","eligibleProductIds":[11,12]},)"
                               R"({"id":"blepharitis","eligibleProductIds":[12,13]}]})";

// Stands in for the rules: a text naming the condition matches it.
std::expected<workerConfig, std::string> fakeAdopt(std::string_view text) {
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded() || value.value("status", "") != "ready") return std::unexpected("invalid_configuration");
    workerConfig config;
    config.schemaVersion = 1;
    config.practiceId = 7;
    config.status = "ready";
    config.fetchedAt = value["fetchedAt"];
    config.rules = {{"dry-eye-disease", {11, 12}}, {"blepharitis", {12, 13}}};
    config.match = [](const chartSnapshot& chart) {
        std::vector<std::string> ids;
        for (const auto& t : chart.texts) {
            if (t.text.find("dry eye") != std::string::npos) ids.push_back("dry-eye-disease");
            if (t.text.find("blepharitis") != std::string::npos) ids.push_back("blepharitis");
        }
        return ids;
    };
    return config;
}

json event(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    std::string_view text(line.data(), line.size() - 1);
    auto decoded = decodeReaderEvent(text);
    EXPECT_EQ(decoded.kind, readerLineKind::event) << line;
    return json::parse(text);
}

std::vector<json> events(const std::vector<std::string>& lines) {
    std::vector<json> out;
    for (const auto& l : lines) out.push_back(event(l));
    return out;
}

std::vector<std::string> types(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& e : events(lines)) out.push_back(e["type"]);
    return out;
}

chartView chartInFront(Rect client = {100, 80, 900, 680}, std::string patient = "DOE, JANE") {
    return {chartView::front::chart, "hwnd:1:pid:2", std::move(patient), client, false};
}

chartReadResult readingOf(std::string text, std::int64_t at) {
    chartReadResult r;
    r.snapshot.texts.push_back({sourceKind::clinicalControl, std::move(text)});
    r.startedAt = at;
    r.durationMs = 12;
    r.controls = 9;
    return r;
}

struct sessionFixture : ::testing::Test {
    workerSession session{{"staging", "salt", startMs, fakeAdopt}};
    std::int64_t now = startMs;

    std::vector<std::string> command(const std::string& line) {
        auto parsed = parseWorkerCommand(line);
        EXPECT_TRUE(parsed) << line;
        return parsed ? session.handle(*parsed, now) : std::vector<std::string>{};
    }
    std::vector<std::string> configure(const std::string& seed = "") {
        json c{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", epoch}, {"config", json::parse(configText)}};
        if (!seed.empty()) c["sourceKeySeed"] = seed;
        return command(c.dump());
    }
    std::vector<std::string> read(const std::string& text, chartView view = chartInFront()) {
        auto reading = readingOf(text, now);
        return session.observe(view, &reading, now);
    }
    json lastCue(const std::vector<std::string>& lines) {
        json found;
        for (const auto& e : events(lines))
            if (e["type"] == "cue") found = e;
        return found;
    }
};

// The cue as the host decodes and checks it against the same configuration.
std::optional<readerCue> hostAccepts(const json& cue, std::int64_t nowMs) {
    auto config = validateReaderConfig(configText, epoch - 1, readerWallTime{std::chrono::milliseconds{nowMs}});
    EXPECT_EQ(config.error, "");
    auto decoded = decodeReaderEvent(cue.dump());
    return validateReaderCue(false, readerWallTime{std::chrono::milliseconds{nowMs}}, config.config,
                             readerCueFromEvent(decoded.message));
}

TEST_F(sessionFixture, aMatchingChartInFrontGivesACueTheHostAccepts) {
    EXPECT_THAT(session.observe(chartInFront(), nullptr, now), IsEmpty()) << "nothing before a configuration";
    EXPECT_THAT(types(configure(std::string(64, 'a'))), ElementsAre("state"));
    EXPECT_THAT(types(session.observe(chartInFront(), nullptr, now)), ElementsAre("state"));
    auto lines = read("Assessment: dry eye, blepharitis");
    auto all = events(lines);
    ASSERT_EQ(all.size(), 5u) << "state, cue, and the published, capture-age and first-frame diagnostics";
    EXPECT_EQ(all[0]["type"], "diagnostic");
    EXPECT_EQ(all[0]["code"], "READER_FULL_FRAME");
    EXPECT_EQ(all[1], json::parse(R"({"type":"state","schemaVersion":1,"epoch":41,"status":"watching","reason":"none"})"));
    const json& cue = all[2];
    EXPECT_EQ(cue["ruleIds"], json::parse(R"(["dry-eye-disease","blepharitis"])"));
    EXPECT_EQ(cue["productIds"], json::parse("[11,12,13]"));
    EXPECT_EQ(cue["expiresAt"], now + workerCueLifetimeMs);
    EXPECT_EQ(cue["sourceBounds"], json::parse(R"({"left":100,"top":80,"right":900,"bottom":680})"));
    EXPECT_EQ(cue["sourceKey"].get<std::string>().size(), 64u);
    EXPECT_TRUE(readerContextIDValid(cue["contextId"].get<std::string>()));
    auto accepted = hostAccepts(cue, now);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->ProductIDs, (std::vector<std::int64_t>{11, 12, 13}));
    EXPECT_EQ(all[3]["code"], "READER_CUE_PUBLISHED");
    EXPECT_EQ(all[4]["code"], "READER_CUE_CAPTURE_AGE_LT2S");
    for (const auto& e : all)
        if (e["type"] == "diagnostic") {
            EXPECT_TRUE(nativeReaderDiagnostic("staging", epoch, epoch, true, e["code"])) << e;
        }
}

TEST_F(sessionFixture, aCueIsSentAgainOnlyWhenItChangesOrBeforeItExpires) {
    configure();
    auto first = lastCue(read("dry eye"));
    ASSERT_FALSE(first.is_null());
    struct step {
        const char* what;
        std::int64_t after;
        std::string text;
        Rect client;
        std::string patient;
        const char* expected;  // the event types, in order
    };
    const Rect at{100, 80, 900, 680};
    const step steps[] = {
        {"the same chart read again", 1000, "dry eye", at, "DOE, JANE", ""},
        {"one millisecond before the refresh", workerCueLifetimeMs - workerCueRefreshMs - 1 - 1000, "dry eye", at,
         "DOE, JANE", ""},
        {"at the refresh, before expiry", 1, "dry eye", at, "DOE, JANE", "cue"},
        {"the window moved", 100, "dry eye", {0, 0, 800, 600}, "DOE, JANE", "cue diagnostic diagnostic"},
        {"another rule too", 100, "dry eye; blepharitis", {0, 0, 800, 600}, "DOE, JANE", "cue diagnostic diagnostic"},
        {"another patient", 100, "dry eye", {0, 0, 800, 600}, "ROE, RICHARD", "diagnostic cue diagnostic diagnostic"},
        {"the condition gone", 100, "routine exam", {0, 0, 800, 600}, "ROE, RICHARD", "diagnostic clear"},
        {"still gone", 100, "routine exam", {0, 0, 800, 600}, "ROE, RICHARD", ""},
    };
    std::string lastContext = first["contextId"];
    for (const auto& s : steps) {
        now += s.after;
        auto lines = read(s.text, chartInFront(s.client, s.patient));
        std::string got;
        for (const auto& t : types(lines)) got += (got.empty() ? "" : " ") + t;
        EXPECT_EQ(got, s.expected) << s.what;
        if (auto cue = lastCue(lines); !cue.is_null()) {
            EXPECT_TRUE(hostAccepts(cue, now)) << s.what;
            if (s.patient != "DOE, JANE") {
                EXPECT_NE(cue["contextId"], lastContext) << s.what;
            }
            lastContext = cue["contextId"];
        }
    }
}

// A cue's lifetime runs from its sending: a reading that took long, and a cue that the tick
// sends again on an unchanged chart, do not shorten it.
TEST_F(sessionFixture, aCueExpiresItsLifetimeAfterItIsSent) {
    configure();
    auto slow = readingOf("dry eye", now - 1500);  // the reading began 1.5 s before it ended
    auto cue = lastCue(session.observe(chartInFront(), &slow, now));
    ASSERT_FALSE(cue.is_null());
    EXPECT_EQ(cue["expiresAt"], now + workerCueLifetimeMs) << "after a slow reading";
    for (int resent = 1; resent <= 2; ++resent) {
        now += workerCueLifetimeMs - workerCueRefreshMs;
        auto again = lastCue(session.tick(now));
        ASSERT_FALSE(again.is_null()) << "sent again by the tick, time " << resent;
        EXPECT_EQ(again["expiresAt"], now + workerCueLifetimeMs) << "sent again by the tick, time " << resent;
        EXPECT_TRUE(hostAccepts(again, now));
    }
}

TEST_F(sessionFixture, stateFollowsWhatIsInFront) {
    configure();
    read("dry eye");
    struct step {
        const char* what;
        chartView view;
        bool withReading;
        chartReadResult::outcome outcome;
        const char* status;
        const char* reason;
        bool clears;
    };
    chartView covered = chartInFront();
    covered.covered = true;
    const step steps[] = {
        {"own app in front keeps the cue", {chartView::front::ownApp}, false, {}, "watching", "own_app_focus", false},
        {"the chart again", chartInFront(), false, {}, "watching", "none", false},
        {"covered", covered, false, {}, "watching", "covered_window", true},
        {"uncovered, a new patient not yet read", chartInFront({100, 80, 900, 680}, "NEW"), false, {}, "watching",
         "processing", false},
        {"its reading timed out", chartInFront({100, 80, 900, 680}, "NEW"), true, chartReadResult::outcome::timedOut,
         "watching", "expired_frame", false},
        {"nothing in front", {chartView::front::nothing}, false, {}, "waiting", "none", false},
    };
    for (const auto& s : steps) {
        now += 100;
        auto reading = readingOf("dry eye", now);
        reading.result = s.outcome;
        auto all = events(session.observe(s.view, s.withReading ? &reading : nullptr, now));
        json state;
        bool cleared = false;
        for (const auto& e : all) {
            if (e["type"] == "state") state = e;
            if (e["type"] == "clear") cleared = true;
        }
        ASSERT_FALSE(state.is_null()) << s.what;
        EXPECT_EQ(state["status"], s.status) << s.what;
        EXPECT_EQ(state["reason"], s.reason) << s.what;
        EXPECT_EQ(cleared, s.clears) << s.what;
    }
}

TEST_F(sessionFixture, chartResetAndPresentationAreEchoedAtOnce) {
    EXPECT_EQ(event(command(R"({"schemaVersion":1,"type":"presentation","serial":3,"held":true})").at(0)),
              json::parse(R"({"schemaVersion":1,"type":"presentation","epoch":0,"serial":3,"held":true})"))
        << "before a configuration too";
    // A reset carries its own epoch back, whatever the worker's is.
    EXPECT_EQ(event(command(R"({"schemaVersion":1,"type":"chart_reset","epoch":7,"serial":2})").at(0)),
              json::parse(R"({"schemaVersion":1,"type":"chart_reset","epoch":7,"serial":2})"))
        << "before a configuration";
    configure();
    EXPECT_EQ(event(command(R"({"schemaVersion":1,"type":"chart_reset","epoch":40,"serial":4})").at(0)),
              json::parse(R"({"schemaVersion":1,"type":"chart_reset","epoch":40,"serial":4})"))
        << "an epoch before the worker's";
    auto cue = lastCue(read("dry eye"));
    auto lines = command(R"({"schemaVersion":1,"type":"chart_reset","epoch":41,"serial":9})");
    auto all = events(lines);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], json::parse(R"({"schemaVersion":1,"type":"chart_reset","epoch":41,"serial":9})"));
    auto again = lastCue(lines);
    ASSERT_FALSE(again.is_null()) << "the chart's cue comes again for the new scope";
    EXPECT_NE(again["contextId"], cue["contextId"]);
    EXPECT_EQ(again["sourceBounds"], cue["sourceBounds"]);
    for (bool held : {true, false}) {
        json c{{"schemaVersion", 1}, {"type", "presentation"}, {"serial", 12}, {"held", held}};
        EXPECT_EQ(event(command(c.dump()).at(0)),
                  (json{{"schemaVersion", 1}, {"type", "presentation"}, {"epoch", 41}, {"serial", 12}, {"held", held}}));
    }
}

TEST_F(sessionFixture, configureIsAdoptedOnceAndPauseAndRevokeStopCues) {
    configure();
    EXPECT_FALSE(lastCue(read("dry eye")).is_null());
    json other{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", 99}, {"config", json::parse(configText)}};
    EXPECT_THAT(command(other.dump()), IsEmpty()) << "a second configure is ignored";

    command(R"({"schemaVersion":1,"type":"pause","paused":true})");
    EXPECT_FALSE(session.wantsChart());
    now += 5000;
    EXPECT_THAT(read("dry eye"), IsEmpty()) << "nothing while paused";
    auto resumed = command(R"({"schemaVersion":1,"type":"pause","paused":false})");
    EXPECT_THAT(types(resumed), ElementsAre("state")) << "resuming says where it stands, and looks afresh";
    EXPECT_EQ(lastCue(read("dry eye"))["epoch"], 41) << "the first configuration still holds";

    command(R"({"schemaVersion":1,"type":"revoke","epoch":42})");
    EXPECT_FALSE(session.wantsChart());
    now += 5000;
    EXPECT_THAT(read("dry eye"), IsEmpty()) << "nothing after a revocation";
    EXPECT_EQ(event(command(R"({"schemaVersion":1,"type":"presentation","serial":1,"held":false})").at(0))["epoch"], 42);
}

TEST_F(sessionFixture, aRevocationBeforeTheConfigurationLeavesItToBeAdopted) {
    // Sign-in revokes the lease the page held before it hands over the new configuration.
    command(R"({"schemaVersion":1,"type":"revoke","epoch":40})");
    EXPECT_THAT(types(configure()), ElementsAre("state"));
    EXPECT_TRUE(session.wantsChart());
    EXPECT_EQ(lastCue(read("dry eye"))["epoch"], 41);

    workerSession stale{{"staging", "salt", startMs, fakeAdopt}};
    stale.handle(revokeCommand{42}, now);
    json c{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", 41}, {"config", json::parse(configText)}};
    EXPECT_THAT(stale.handle(*parseWorkerCommand(c.dump()), now), IsEmpty()) << "a configuration under a revoked epoch";
    EXPECT_FALSE(stale.wantsChart());
}

TEST_F(sessionFixture, noCueAfterTheCatalogLease) {
    configure();
    EXPECT_FALSE(lastCue(read("dry eye")).is_null());
    now = fetchedMs + 30 * 60000 - 1;
    EXPECT_FALSE(lastCue(read("dry eye")).is_null()) << "the last millisecond of the lease";
    now += 1;
    auto all = events(read("dry eye"));
    std::vector<std::string> seen;
    for (const auto& e : all) seen.push_back(e["type"] == "diagnostic" ? e["code"].get<std::string>() : e["type"].get<std::string>());
    EXPECT_THAT(seen, ElementsAre("READER_FULL_CATALOG_EXPIRED", "clear"));
}

// Event types in order, a diagnostic by its code.
std::string said(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& e : events(lines))
        out += (out.empty() ? "" : " ") + (e["type"] == "diagnostic" ? e["code"].get<std::string>() : e["type"].get<std::string>());
    return out;
}

paintedReading paintedOf(const chartView& view, std::vector<std::string> texts, bool failed = false) {
    paintedReading r{chartKeyOf(view), {}, failed};
    for (auto& t : texts) r.texts.push_back({sourceKind::visibleBlock, std::move(t)});
    return r;
}

TEST_F(sessionFixture, paintedTextCountsForTheChartItWasReadFromOnly) {
    configure();
    const chartView jane = chartInFront(), richard = chartInFront({100, 80, 900, 680}, "ROE, RICHARD");
    EXPECT_EQ(said(session.painted(paintedOf(jane, {"dry eye"}), now)), "") << "a chart not yet in front";
    EXPECT_EQ(said(read("routine exam")), "READER_FULL_FRAME READER_FULL_NO_MATCH state");
    struct step {
        const char* what;
        paintedReading reading;
        const char* said;
        json rules;  // of the last cue; null: no cue stands
    };
    const step steps[] = {
        {"painted text of the chart in front", paintedOf(jane, {"Assessment: dry eye OU"}),
         "cue READER_CUE_PUBLISHED READER_CUE_CAPTURE_AGE_LT2S", {"dry-eye-disease"}},
        {"the same again", paintedOf(jane, {"Assessment: dry eye OU"}), "", {"dry-eye-disease"}},
        {"a recognition of another patient's chart in the window", paintedOf(richard, {"blepharitis"}), "",
         {"dry-eye-disease"}},
        {"a failed recognition keeps what was read", paintedOf(jane, {}, true), "READER_FULL_INVALID_OCR",
         {"dry-eye-disease"}},
        {"more painted text", paintedOf(jane, {"dry eye", "blepharitis"}),
         "cue READER_CUE_PUBLISHED READER_CUE_CAPTURE_AGE_LT2S", {"dry-eye-disease", "blepharitis"}},
        {"the painted text gone", paintedOf(jane, {"routine exam"}), "clear", nullptr},
    };
    json cue;
    for (const auto& s : steps) {
        now += 100;
        auto lines = session.painted(s.reading, now);
        EXPECT_EQ(said(lines), s.said) << s.what;
        if (auto last = lastCue(lines); !last.is_null()) {
            EXPECT_TRUE(hostAccepts(last, now)) << s.what;
            cue = last;
        } else if (said(lines).find("clear") != std::string::npos) {
            cue = nullptr;
        }
        EXPECT_EQ(cue.is_null() ? json(nullptr) : cue["ruleIds"], s.rules) << s.what;
    }
    // Exposed and painted text of the same chart together; another patient starts afresh.
    session.painted(paintedOf(jane, {"dry eye"}), now);
    EXPECT_EQ(lastCue(read("blepharitis"))["ruleIds"], json({"blepharitis", "dry-eye-disease"}));
    now += 100;
    auto other = read("routine exam", richard);
    EXPECT_EQ(said(other), "READER_FULL_FRAME READER_FULL_NO_MATCH clear") << "Jane's painted text is not Richard's";
}

TEST_F(sessionFixture, engineStatusIsToldWhenItChangesAndReadingGoesOnWithoutRecognition) {
    EXPECT_EQ(said(session.engine("warming", now)), "") << "sent before ready";
    EXPECT_EQ(said(session.engine("unavailable", now)), "engine");
    EXPECT_EQ(event(session.engine("ready", now).at(0)), json::parse(R"({"schemaVersion":1,"type":"engine","status":"ready"})"));
    EXPECT_EQ(said(session.engine("ready", now)), "");
    session.engine("unavailable", now);
    configure();
    auto first = read("dry eye");
    EXPECT_EQ(said(first), "READER_FULL_FRAME READER_FULL_INVALID_OCR state cue READER_CUE_PUBLISHED READER_CUE_CAPTURE_AGE_LT2S")
        << "the card still comes for exposed text";
    now += 1000;
    EXPECT_EQ(said(read("dry eye")), "") << "noted once per chart";
    now += 1000;
    auto reading = readingOf("dry eye", now);
    reading.captureFailed = true;
    EXPECT_EQ(said(session.observe(chartInFront(), &reading, now)), "READER_FULL_INVALID_CAPTURE")
        << "a failed capture leaves the exposed text's cue";
}

TEST_F(sessionFixture, aNotReadyOrBrokenConfigurationReadsNothing) {
    json c{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", epoch}, {"config", {{"status", "empty"}}}};
    auto lines = command(c.dump());
    EXPECT_THAT(types(lines), ElementsAre("diagnostic"));
    EXPECT_FALSE(session.wantsChart());
    EXPECT_THAT(read("dry eye"), IsEmpty());
}

TEST(workerCommands, onlyWellFormedCommandsOfSchemaOneAreTaken) {
    const struct {
        std::string line;
        bool taken;
    } cases[] = {
        {R"({"schemaVersion":1,"type":"pause","paused":true})", true},
        {R"({"schemaVersion":2,"type":"pause","paused":true})", false},
        {R"({"type":"pause","paused":true})", false},
        {R"({"schemaVersion":1,"type":"pause","paused":1})", false},
        {R"({"schemaVersion":1,"type":"pause","paused":true,"paused":false})", false},
        {R"({"schemaVersion":1,"type":"revoke","epoch":1.5})", false},
        {R"({"schemaVersion":1,"type":"chart_reset","epoch":1})", false},
        {R"({"schemaVersion":1,"type":"presentation","serial":1,"held":null})", false},
        {R"({"schemaVersion":1,"type":"configure","epoch":1,"config":[]})", false},
        {R"({"schemaVersion":1,"type":"configure","epoch":1,"config":{},"sourceKeySeed":5})", false},
        {R"({"schemaVersion":1,"type":"launch"})", false},
        {R"([1,2,3])", false},
        {"", false},
        {"not json", false},
        {R"({"schemaVersion":1,"type":"pause","paused":true} trailing)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWorkerCommand(c.line).has_value(), c.taken) << c.line;

    std::string padded = R"({"schemaVersion":1,"type":"pause","paused":true,"pad":")";
    std::string atLimit = padded + std::string(workerMaxCommandBytes - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), workerMaxCommandBytes);
    EXPECT_TRUE(parseWorkerCommand(atLimit)) << "a command of exactly the limit";
    std::string pastLimit = padded + std::string(workerMaxCommandBytes - padded.size() - 1, 'x') + "\"}";
    EXPECT_FALSE(parseWorkerCommand(pastLimit)) << "one byte more";
}

TEST_F(sessionFixture, traceBatchesAreAdmittedByTheHostsRecorder) {
    configure();
    for (int i = 0; i < 250; ++i) {
        now += 10;
        read(i % 2 ? "dry eye" : "nothing");
        if (i == 100) session.engine("ready", now);
        if (i % 50 == 0) session.painted(paintedOf(chartInFront(), {"dry eye"}, i == 150), now);
    }
    auto ring = newReaderTraceRing("staging", "1.0.21", "");
    auto token = ring->beginProcess();
    auto lines = session.traceLines(now, true);
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.back(), '\n');
        EXPECT_TRUE(admitReaderTraceFromScanner(ring.get(), token, "staging", epoch, true,
                                                std::string_view(line).substr(0, line.size() - 1),
                                                readerTraceClock::time_point{std::chrono::milliseconds{now}}))
            << line.substr(0, 300);
    }
    EXPECT_EQ(ring->counts().invalid, 0);
    EXPECT_GT(ring->counts().rows, 250u);
    std::string all;
    for (const auto& line : lines) all += line;
    for (const char* record : {R"("k":"roi")", R"("out":"ROI_ACCEPT")", R"("out":"ROI_FAULT")", R"("prov":"cpu")"})
        EXPECT_NE(all.find(record), std::string::npos) << record;
    workerSession production{{"production", "salt", startMs, fakeAdopt}};
    EXPECT_THAT(production.traceLines(now, true), IsEmpty());
}

// Controls left out of a reading that still counts: its cue stands, a diagnostic says so, and
// its "read" record carries the reason beside its result, and the host's recorder admits it.
TEST_F(sessionFixture, aReadingWithControlsLeftOutStillCountsAndSaysWhy) {
    configure();
    struct leftOutCase {
        const char* name;
        std::int64_t hung, failed;
        const char* diagnostics;
        json reasons;
    };
    const leftOutCase cases[] = {
        {"nothing left out", 0, 0, "", {"FULL_ACCEPT"}},
        {"a hung control", 1, 0, "READER_FULL_EXPIRED", {"FULL_ACCEPT", "FULL_HUNG"}},
        {"a control whose answer could not be used", 0, 2, "READER_FULL_RESPONSE_OTHER", {"FULL_ACCEPT", "FULL_FAULT"}},
        {"both", 3, 1, "READER_FULL_EXPIRED READER_FULL_RESPONSE_OTHER", {"FULL_ACCEPT", "FULL_HUNG", "FULL_FAULT"}},
    };
    auto ring = newReaderTraceRing("staging", "1.0.21", "");
    auto token = ring->beginProcess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now += 3000;
        auto reading = readingOf("dry eye", now);
        reading.hungControls = c.hung;
        reading.failedControls = c.failed;
        std::string codes;
        bool withdrawn = false;
        for (const auto& e : events(session.observe(chartInFront(), &reading, now))) {
            withdrawn = withdrawn || e["type"] == "clear" || e.value("reason", "") == "expired_frame";
            std::string code = e.value("code", "");
            if (code == "READER_FULL_EXPIRED" || code == "READER_FULL_RESPONSE_OTHER") codes += (codes.empty() ? "" : " ") + code;
        }
        EXPECT_EQ(codes, c.diagnostics);
        EXPECT_FALSE(withdrawn) << "the cue stands";
        json record;
        for (const auto& line : session.traceLines(now, true)) {
            EXPECT_TRUE(admitReaderTraceFromScanner(ring.get(), token, "staging", epoch, true,
                                                    std::string_view(line).substr(0, line.size() - 1),
                                                    readerTraceClock::time_point{std::chrono::milliseconds{now}}));
            json batch = json::parse(line);
            for (const auto& r : batch["records"])
                if (r["k"] == "read") record = r;
        }
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record["out"], "FULL_ACCEPT");
        EXPECT_EQ(record["rs"], c.reasons);
        EXPECT_EQ(record["rsx"], c.reasons.size());
    }
    EXPECT_EQ(ring->counts().invalid, 0);
}

// The "worker" records of the trace, in order.
std::vector<json> workerRecords(workerSession& session, std::int64_t now) {
    std::vector<json> found;
    for (const auto& line : session.traceLines(now, true)) {
        json batch = json::parse(line);
        for (const auto& record : batch["records"])
            if (record["k"] == "worker") found.push_back(record);
    }
    return found;
}

TEST_F(sessionFixture, workerRecordsTellTheRecognitionEngineOnceItSettles) {
    now += 200;
    configure();  // the models are still loading
    now += 1300;
    session.engine("ready", now);
    auto records = workerRecords(session, now);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["prov"], "unknown");
    EXPECT_EQ(records[0]["ocr_init_ms"], -1);
    EXPECT_EQ(records[0]["hello_ms"], 200);
    EXPECT_EQ(records[1]["prov"], "cpu");
    EXPECT_EQ(records[1]["err"], "none");
    EXPECT_EQ(records[1]["ocr_init_ms"], 1500) << "from the worker's start";

    workerSession failing{{"staging", "salt", startMs, fakeAdopt}};
    failing.engine("unavailable", now);  // before the configuration: told in the first record
    auto parsed = parseWorkerCommand(
        json{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", epoch}, {"config", json::parse(configText)}}.dump());
    ASSERT_TRUE(parsed);
    failing.handle(*parsed, now);
    auto told = workerRecords(failing, now);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["st"], "ready") << "exposed text is still read";
    EXPECT_EQ(told[0]["err"], "ocr_initialization_failed");
    EXPECT_EQ(told[0]["fb"], "init_failed");
    EXPECT_EQ(told[0]["ocr_init_ms"], -1);

    using failure = engineTrace::failure;
    const struct {
        failure why;
        const char* err;
        const char* fb;
    } causes[] = {
        {failure::dependencyMissing, "ocr_unavailable", "provider_missing"},
        {failure::bundleChanged, "ocr_unavailable", "provider_mismatch"},
        {failure::other, "ocr_initialization_failed", "init_failed"},
    };
    for (const auto& c : causes) {
        workerSession unavailable{{"staging", "salt", startMs, fakeAdopt}};
        unavailable.handle(*parsed, now);
        unavailable.engine("unavailable", now, c.why);
        auto lines = unavailable.traceLines(now, true);
        auto ring = newReaderTraceRing("staging", "1.0.21", "");
        auto token = ring->beginProcess();
        for (const auto& line : lines)
            EXPECT_TRUE(admitReaderTraceFromScanner(ring.get(), token, "staging", epoch, true,
                                                    std::string_view(line).substr(0, line.size() - 1),
                                                    readerTraceClock::time_point{std::chrono::milliseconds{now}}))
                << "the host takes the record: " << line;
        json last;
        for (const auto& line : lines) {
            json batch = json::parse(line);
            for (const auto& record : batch["records"])
                if (record["k"] == "worker") last = record;
        }
        EXPECT_EQ(last["err"], c.err) << c.fb;
        EXPECT_EQ(last["fb"], c.fb);
    }
}

}  // namespace

#include "arguments.h"

namespace {

TEST(workerArgumentsTest, theHostsCommandLineIsTakenAndMistakesAreNamed) {
    const std::vector<std::string> host{"--environment", "staging", "--headless", "1", "--parent-pid", "4242",
                                        "--parent-start", "133800000000000000", "--python", "C:\\b\\python\\python.exe",
                                        "--worker", "C:\\b\\worker.py", "--ocr-root", "C:\\b\\assets\\rapidocr",
                                        "--assets-manifest", "C:\\b\\manifest.json"};
    auto parsed = parseWorkerArguments(host);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->environment, "staging");
    EXPECT_EQ(parsed->parentPid, 4242u);
    EXPECT_EQ(parsed->parentStart, 133800000000000000ull);
    EXPECT_EQ(parsed->ocrRoot, "C:\\b\\assets\\rapidocr");

    const struct {
        std::vector<std::string> args;
        const char* error;
    } wrong[] = {
        {{"--environment", "demo"}, "--environment must be staging or production"},
        {{"--parent-pid", "12x", "--parent-start", "1"}, "--parent-pid needs a number"},
        {{"--parent-pid", "4294967296", "--parent-start", "1"}, "--parent-pid needs a number"},
        {{"--parent-pid", "1"}, "--parent-pid and --parent-start go together"},
        {{"--parent-start", "-1", "--parent-pid", "1"}, "--parent-start needs a number"},
        {{"--environment"}, "--environment needs a value"},
        {{"--verbose", "1"}, "unknown argument --verbose"},
    };
    for (const auto& c : wrong) {
        auto result = parseWorkerArguments(c.args);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(parseWorkerArguments({"--parent-pid", "4294967295", "--parent-start", "0"}));
}

}  // namespace

// Matching on its own thread, held up until the test lets it go: the host's commands are
// answered meanwhile, and only the latest chart's outcome counts.
struct slowMatchFixture : ::testing::Test {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;   // matches begun
    int released = 0;  // matches let go
    int finished = 0;  // outcomes ready
    matchThread thread{[this] {
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    }};
    workerSession session{{"staging", "salt", startMs, [this](std::string_view text) {
                               auto config = fakeAdopt(text);
                               if (!config) return config;
                               auto fast = config->match;
                               config->match = [this, fast](const chartSnapshot& chart) {
                                   std::unique_lock lock(mutex);
                                   int mine = ++started;
                                   changed.notify_all();
                                   changed.wait(lock, [&] { return released >= mine; });
                                   return fast(chart);
                               };
                               return config;
                           },
                           [this](matchJob job) -> std::optional<matchOutcome> {
                               thread.submit(std::move(job));
                               return std::nullopt;
                           }}};
    std::int64_t now = startMs;

    std::vector<std::string> command(const std::string& line) { return session.handle(*parseWorkerCommand(line), now); }
    void awaitStarted(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= n; });
    }
    matchOutcome release(int n) {
        std::unique_lock lock(mutex);
        released = n;
        changed.notify_all();
        changed.wait(lock, [&] { return finished >= n; });
        lock.unlock();
        auto outcome = thread.take();
        EXPECT_TRUE(outcome);
        return outcome.value_or(matchOutcome{});
    }
    ~slowMatchFixture() override {
        std::lock_guard lock(mutex);
        released = 1 << 20;
        changed.notify_all();
    }
    static json ofType(const std::vector<std::string>& lines, const std::string& type) {
        for (const auto& e : events(lines))
            if (e["type"] == type) return e;
        return {};
    }
};

TEST_F(slowMatchFixture, commandsAreAnsweredWhileAChartIsMatched) {
    json c{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", epoch}, {"config", json::parse(configText)}};
    command(c.dump());
    auto reading = readingOf("dry eye", now);
    auto lines = session.observe(chartInFront(), &reading, now);
    EXPECT_EQ(event(lines.at(0))["reason"], "processing");
    awaitStarted(1);
    EXPECT_EQ(types(command(R"({"schemaVersion":1,"type":"chart_reset","epoch":41,"serial":9})")).at(0), "chart_reset");
    EXPECT_THAT(types(command(R"({"schemaVersion":1,"type":"presentation","serial":3,"held":true})")),
                ElementsAre("presentation"));
    EXPECT_THAT(session.tick(now), IsEmpty()) << "no cue before the outcome";
    auto first = session.matched(release(1), now);
    EXPECT_EQ(ofType(first, "state")["reason"], "none");
    EXPECT_EQ(ofType(first, "cue")["ruleIds"], json::parse(R"(["dry-eye-disease"])"));

    // The same texts read again are not matched again.
    now += 500;
    auto same = readingOf("dry eye", now);
    EXPECT_THAT(session.observe(chartInFront(), &same, now), IsEmpty());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, 1);
    }

    // A newer reading while the first is matched: the older outcome is dropped.
    now += 1000;
    auto blepharitis = readingOf("blepharitis", now);
    session.observe(chartInFront(), &blepharitis, now);
    awaitStarted(2);
    auto later = readingOf("dry eye, blepharitis", now);
    session.observe(chartInFront(), &later, now);
    EXPECT_THAT(session.matched(release(2), now), IsEmpty()) << "the outcome of a chart no longer in front";
    awaitStarted(3);
    EXPECT_EQ(ofType(session.matched(release(3), now), "cue")["ruleIds"],
              json::parse(R"(["dry-eye-disease","blepharitis"])"));

    // Pause and revoke are answered while a match runs, and its outcome is dropped.
    auto again = readingOf("dry eye", now);
    session.observe(chartInFront(), &again, now);
    awaitStarted(4);
    EXPECT_THAT(command(R"({"schemaVersion":1,"type":"pause","paused":true})"), IsEmpty());
    EXPECT_THAT(command(R"({"schemaVersion":1,"type":"revoke","epoch":42})"), IsEmpty());
    EXPECT_THAT(session.matched(release(4), now), IsEmpty());
}
