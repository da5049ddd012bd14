#include "reader_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drain_until.h"
#include "files.h"
#include "reader_scan.h"
#include "sha256.h"
#include "reader_standin_control.h"
#include "test_folder.h"
#include "ui_queue.h"

namespace {

using nlohmann::json;

// A link to a folder. Wine accepts CreateSymbolicLinkW without making anything, so there
// the link is made as the Unix link that Wine shows as a folder link.
bool makeFolderLink(const std::string& link, const std::string& target) {
    // Looks at the link itself and not at its target, because GetFileAttributesW does not follow
    // it. Both ways of making the link are judged by this and not by what the calls return.
    auto isLink = [&] {
        DWORD a = GetFileAttributesW(wide(link).c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    // The result is left unread because, as said above, a reported success need not mean that a
    // link exists.
    CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (isLink()) return true;
    using unixName = char*(CDECL*)(LPCWSTR);
    // This export exists under Wine and not in the Windows kernel32, so on Windows a link that
    // could not be made ends here as a plain failure.
    auto toUnix = systemFunction<unixName>(L"kernel32.dll", "wine_get_unix_file_name");
    if (!toUnix) return false;
    auto unixPath = [&](const std::string& path) {
        // The returned name lives on the process heap and belongs to the caller, so it is copied
        // into a string before being freed. A null name turns into an empty text.
        char* name = toUnix(wide(path).c_str());
        std::string text = name ? name : "";
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    };
    // Both paths are quoted because they may contain spaces, with the target before the link as ln
    // expects. The command is a writable string since CreateProcessW may alter the buffer it is
    // given.
    std::wstring command = wide("Z:\\bin\\ln -s \"" + unixPath(target) + "\" \"" + unixPath(link) + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine hands a Unix program over without a process to wait for.
    for (int i = 0; i < 200 && !isLink(); ++i) Sleep(25);
    return isLink();
}

// Takes the first 64 characters, the length of a SHA-256 digest in hex, and so leaves out a line
// end after it. If the file is missing the result is empty, which no bundle matches.
std::string testBundleDigest() {
    std::string text = readWholeFile(testExeFolder() + "\\reader-bundle\\digest.txt").value_or("");
    return text.substr(0, 64);
}

// A reader host of a staging build over the test bundle, with clocks the test moves and
// a log the test reads.
class ReaderHost : public ::testing::Test {
public:
    void SetUp() override {
        bundle = folder.file("reader");
        copyTestBundle(bundle);
        log = std::make_shared<appLog>(folder.file("app.log"), 1 << 24);
        makeHost();
    }
    void TearDown() override {
        host->close();
        queue->close();
    }
    void makeHost() {
        readerHostSettings s;
        s.environment = environment;
        s.version = "1.0.21";
        s.manifestDigest = digest;
        s.bundle = bundle;
        s.env = processEnvironment;
        s.steadyNow = [this] { return steady; };
        s.wallNow = [this] { return wall; };
        s.random = [](std::span<std::uint8_t> bytes) {
            for (auto& b : bytes) b = 7;
            return true;
        };
        s.post = [q = queue](std::function<void()> fn) { q->onUI(std::move(fn)); };
        s.publish = [this](std::string_view type, const json& payload) { events.push_back({std::string(type), payload}); };
        s.log = log;
        s.card.beginHold = [this](const Rect& source) { holdsBegun.push_back(source); };
        host = std::make_shared<readerHost>(std::move(s));
    }
    bool runUntil(const std::function<bool()>& pred, DWORD ms = 15000) {
        return drainUntil(*queue, pred, ms);
    }
    bool published(std::string_view type, const json& payload) {
        for (auto& [t, p] : events) {
            if (t == type && p == payload) return true;
        }
        return false;
    }
    // The codes of the reader lifecycle lines in the log, from byte `from` on.
    std::vector<std::string> logged(std::size_t from = 0) {
        std::string text = readWholeFile(log->path()).value_or("");
        std::vector<std::string> codes;
        const std::string marker = "reader lifecycle reason=";
        for (auto at = text.find(marker, from); at != std::string::npos; at = text.find(marker, at + 1)) {
            auto start = at + marker.size();
            codes.push_back(text.substr(start, text.find_first_of("\r\n", start) - start));
        }
        return codes;
    }
    std::size_t logSize() { return readWholeFile(log->path()).value_or("").size(); }
    // A ready configuration under `epoch`, held as the page's configure call leaves it.
    void holdReadyConfiguration(std::int64_t epoch) {
        json c = {{"schemaVersion", 1},
                  {"ruleVersion", "extension-available-0.9.4"},
                  {"status", "ready"},
                  {"practiceId", 77},
                  {"epoch", epoch},
                  {"fetchedAt", "2030-04-01T10:00:00.000Z"},
                  {"effectiveRules", {{{"id", "blepharitis"}, {"eligibleProductIds", {11, 12}}}}}};
        std::string text = c.dump();
        auto adopted = validateReaderConfig(text, host->epoch, wall);
        ASSERT_EQ(adopted.error, "");
        host->config = adopted.config;
        host->raw = text;
        host->epoch = epoch;
        host->syncFence();
    }
    // Launches a worker that behaves and waits until it is ready with its engine ready
    // (and, under a ready configuration, watching).
    void startReadyWorker(standinControl& control) {
        host->start();
        ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "the worker was not launched";
        ASSERT_TRUE(control.hello());
        ASSERT_TRUE(control.order("behave"));
        ASSERT_TRUE(runUntil([&] {
            return host->process && host->process->ready && host->warmup.status() == "ready" &&
                   (!host->configurationReady() || host->status == "watching");
        }));
    }
    // Changes the bundle's manifest and pins its new digest, as a build over it would.
    void rewriteManifest(const std::function<void(json&)>& change) {
        json manifest = json::parse(readWholeFile(bundle + "\\manifest.json").value_or(""));
        change(manifest);
        std::string text = manifest.dump(2);
        ASSERT_TRUE(writeWholeFile(bundle + "\\manifest.json", text).has_value());
        digest = sha256Hex(text);
    }
    // A new chart scope as the page's new-chart call begins it.
    void newChart() {
        host->chart.begin(steady);
        host->publishChart();
        host->send(readerChartResetCommand(host->epoch, host->chart.serial));
    }

    testFolder folder;
    std::string bundle;
    std::string digest = testBundleDigest();
    std::string environment = "staging";
    std::shared_ptr<appLog> log;
    std::shared_ptr<uiQueue> queue = std::make_shared<uiQueue>();
    readerSteadyTime steady{std::chrono::hours(1)};
    readerWallTime wall{std::chrono::seconds(1901268060)};  // a minute after the configuration was fetched
    std::vector<std::pair<std::string, json>> events;
    std::vector<Rect> holdsBegun;  // the card holds the host asked the window for
    std::shared_ptr<readerHost> host;
};

// Time limits take effect in tick, which reads the moved clock. The start limit is exclusive: at
// exactly 30 seconds the worker lives on, and one millisecond later it is stopped. The retry delay
// is inclusive, so 4999 ms do not suffice and 5000 ms do.
TEST_F(ReaderHost, LaunchesTheVerifiedWorkerAndStopsOneThatNeverGetsReadyAfterThirtySeconds) {
    standinControl control;
    host->start();
    ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "the worker was not launched";
    ASSERT_TRUE(control.hello());
    // Saved now because the host lets go of its process object when it stops the worker, and the
    // system process itself still has to be checked.
    DWORD pid = host->process->pid;
    steady += std::chrono::seconds(30);
    host->tick();
    EXPECT_TRUE(host->process) << "stopped at exactly 30 seconds";
    steady += std::chrono::milliseconds(1);
    host->tick();
    EXPECT_FALSE(host->process);
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_THAT(logged(), ::testing::ElementsAre("READER_START_30S_TIMEOUT"));
    // The next start waits five seconds.
    steady += std::chrono::milliseconds(4999);
    host->tick();
    EXPECT_FALSE(host->warmup.verifying);
    steady += std::chrono::milliseconds(1);
    // The second worker gets a control of its own, created before the tick that starts the launch.
    standinControl next;
    host->tick();
    EXPECT_TRUE(host->warmup.verifying);
    EXPECT_TRUE(runUntil([&] { return host->process != nullptr; }));
    EXPECT_TRUE(next.hello());
}

// One line that is no JSON is enough to end a ready worker. The failure count of 1 shows that the
// end was booked as a fault, which delays the next launch.
TEST_F(ReaderHost, AReadyWorkerPublishesItsEngineAndAGarbageLineEndsIt) {
    standinControl control;
    ASSERT_NO_FATAL_FAILURE(startReadyWorker(control));
    EXPECT_TRUE(published("reader:engine", {{"status", "ready"}}));
    DWORD pid = host->process->pid;
    ASSERT_TRUE(control.emitLine("not json"));
    ASSERT_TRUE(runUntil([&] { return host->process == nullptr; }));
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_EQ(host->warmup.failures, 1);
}

// Closes the host in the middle of a heavy stream, when events are likely to be waiting already,
// and expects none of them to be published after close returns.
TEST_F(ReaderHost, ClosingWhileTheWorkerFloodsEndsItAndNothingOfItRunsAfterwards) {
    standinControl control;
    ASSERT_NO_FATAL_FAILURE(startReadyWorker(control));
    DWORD pid = host->process->pid;
    ASSERT_TRUE(control.tell("flood 1000000 " + hexBytes(R"({"schemaVersion":1,"type":"engine","status":"warming"})"
                                                         "\n")));
    // More than 100 events prove that the flood is flowing, so the close really meets a busy
    // worker.
    ASSERT_TRUE(runUntil([&] { return events.size() > 100; })) << "the flood never arrived";
    host->close();
    // Whatever arrived before the close is dropped here, so the record holds just what came later.
    events.clear();
    std::size_t logFrom = logSize();
    // The condition can't become true, so this drains the queue for the full 500 ms and gives late
    // work a chance to show itself.
    runUntil([] { return false; }, 500);
    EXPECT_TRUE(events.empty()) << events.size() << " events after the close";
    EXPECT_TRUE(logged(logFrom).empty());
    EXPECT_TRUE(processGone(pid, 5000));
}

// Every change to the bundle after the build keeps the worker from starting: the start
// fails with READER_BUNDLE_FAIL, "assets_unavailable" for a ready configuration, and the
// usual retry delay. Rows that change the manifest pin its new digest, as a build over
// the changed bundle would, so the row's own change is what is refused.
TEST_F(ReaderHost, ATamperedBundleIsNeverStarted) {
    using namespace std::chrono_literals;
    auto entry = [](json& manifest, std::string_view path) -> json& {
        for (auto& file : manifest["files"]) {
            if (file["path"] == path) return file;
        }
        throw std::runtime_error("no manifest entry " + std::string(path));
    };
    struct row {
        const char* name;
        std::function<void(ReaderHost&)> tamper;
    };
    const std::vector<row> rows = {
        {"an extra file", [](ReaderHost& t) { ASSERT_TRUE(writeWholeFile(t.bundle + "\\extra.txt", "x").has_value()); }},
        {"an extra file in a subfolder",
         [](ReaderHost& t) { ASSERT_TRUE(writeWholeFile(t.bundle + "\\assets\\rapidocr\\notes.txt", "").has_value()); }},
        {"a file digest in upper case",
         [&](ReaderHost& t) {
             t.rewriteManifest([&](json& m) {
                 auto& file = entry(m, "worker.py");
                 std::string upper = file["sha256"];
                 for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 file["sha256"] = upper;
             });
         }},
        {"worker.py missing", [](ReaderHost& t) { ASSERT_TRUE(DeleteFileW(wide(t.bundle + "\\worker.py").c_str())); }},
        {"worker.py not listed",
         [&](ReaderHost& t) {
             t.rewriteManifest([&](json& m) {
                 auto& files = m["files"];
                 for (auto it = files.begin(); it != files.end(); ++it) {
                     if ((*it)["path"] == "worker.py") {
                         files.erase(it);
                         break;
                     }
                 }
             });
             ASSERT_TRUE(DeleteFileW(wide(t.bundle + "\\worker.py").c_str()));
         }},
        {"a listed file with a second name outside the bundle",
         [](ReaderHost& t) {
             std::string outside = t.folder.file("outside");
             ASSERT_TRUE(CreateDirectoryW(wide(outside).c_str(), nullptr));
             ASSERT_TRUE(CreateHardLinkW(wide(outside + "\\worker.py").c_str(), wide(t.bundle + "\\worker.py").c_str(), nullptr));
         }},
        {"a link to a folder",
         [](ReaderHost& t) {
             std::string outside = t.folder.file("outside");
             ASSERT_TRUE(CreateDirectoryW(wide(outside).c_str(), nullptr));
             ASSERT_TRUE(makeFolderLink(t.bundle + "\\assets\\more", outside));
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        host->close();
        queue->drain();
        std::filesystem::remove_all(fsPath(bundle));
        std::filesystem::remove_all(fsPath(folder.file("outside")));
        copyTestBundle(bundle);
        digest = testBundleDigest();
        r.tamper(*this);
        makeHost();
        holdReadyConfiguration(5);
        events.clear();
        std::size_t logFrom = logSize();

        host->start();
        ASSERT_TRUE(runUntil([&] { return !host->warmup.verifying; }));
        EXPECT_FALSE(host->process) << "a process was created";
        EXPECT_EQ(logged(logFrom), std::vector<std::string>{"READER_BUNDLE_FAIL"});
        EXPECT_EQ(host->status, "assets_unavailable");
        EXPECT_TRUE(published("reader:engine", {{"status", "unavailable"}}));
        EXPECT_EQ(host->warmup.failures, 1);
        EXPECT_EQ(host->warmup.retryAt, steady + 5s) << "the next launch";
    }
}

// The program file is replaced by plain text and its manifest entry is updated to match, so
// verification succeeds and the creation of the process is what fails. That gives the code
// READER_LAUNCH and the status "unavailable", where a refused bundle gives "assets_unavailable".
TEST_F(ReaderHost, AVerifiedWorkerThatCannotBeStartedIsALaunchFailure) {
    using namespace std::chrono_literals;
    std::string notAProgram = "not a program\n";
    ASSERT_TRUE(writeWholeFile(bundle + "\\Pellora.Reader.exe", notAProgram).has_value());
    rewriteManifest([&](json& m) {
        for (auto& file : m["files"]) {
            if (file["path"] == "Pellora.Reader.exe") file["sha256"] = sha256Hex(notAProgram);
        }
    });
    // The first host was not started, so it can simply be replaced by one that has the new digest.
    makeHost();
    holdReadyConfiguration(5);
    events.clear();
    host->start();
    ASSERT_TRUE(runUntil([&] { return !host->warmup.verifying; }));
    EXPECT_FALSE(host->process);
    EXPECT_EQ(logged(), std::vector<std::string>{"READER_LAUNCH"});
    EXPECT_EQ(host->status, "unavailable");
    EXPECT_EQ(host->warmup.status(), "unavailable");
    EXPECT_TRUE(published("reader:engine", {{"status", "unavailable"}}));
    EXPECT_EQ(host->warmup.retryAt, steady + 5s) << "the next launch";
}

// What the system said about a failed launch stays out of the log: staging writes the
// lifecycle line alone, production nothing at all.
TEST_F(ReaderHost, ALaunchFailureLogsItsDiagnosticOnlyAndOnlyInStaging) {
    std::string notAProgram = "not a program\n";
    ASSERT_TRUE(writeWholeFile(bundle + "\\Pellora.Reader.exe", notAProgram).has_value());
    rewriteManifest([&](json& m) {
        for (auto& file : m["files"]) {
            if (file["path"] == "Pellora.Reader.exe") file["sha256"] = sha256Hex(notAProgram);
        }
    });
    for (std::string build : {"staging", "production"}) {
        SCOPED_TRACE(build);
        environment = build;
        makeHost();
        const std::size_t from = logSize();
        host->start();
        ASSERT_TRUE(runUntil([&] { return !host->warmup.verifying; }));
        ASSERT_FALSE(host->process);
        ASSERT_EQ(host->warmup.failures, 1) << "the launch was tried and failed";
        const std::string text = readWholeFile(log->path()).value_or("").substr(from);
        if (build == "staging") {
            EXPECT_EQ(logged(from), std::vector<std::string>{"READER_LAUNCH"});
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

// From verification until the worker has ended, the files it runs can be neither
// written, removed nor replaced; afterwards they can again.
TEST_F(ReaderHost, TheVerifiedFilesStayUnchangedUntilTheWorkerEnds) {
    auto path = [&](const char* name) { return wide(bundle + "\\" + name); };
    auto writable = [&](const char* name) {
        ownedHandle file(CreateFileW(path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        return bool(file);
    };
    standinControl control;
    ASSERT_NO_FATAL_FAILURE(startReadyWorker(control));
    const DWORD pid = host->process->pid;
    for (const char* name : {"Pellora.Reader.exe", "worker.py", "manifest.json"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(writable(name));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileW(path(name).c_str()));
        EXPECT_FALSE(MoveFileExW(path(name).c_str(), (path(name) + L".old").c_str(), 0));
    }
    host->stop();
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_TRUE(runUntil([&] { return writable("Pellora.Reader.exe") && writable("worker.py"); }, 5000))
        << "still held after the worker ended";
}

// The folder has no entry in the manifest and does no harm, because it holds no file that could be
// missing from the list. The worker answering hello shows that it really runs.
TEST_F(ReaderHost, AnExtraEmptyFolderInTheBundleIsNoTamper) {
    ASSERT_TRUE(CreateDirectoryW(wide(bundle + "\\assets\\empty").c_str(), nullptr));
    standinControl control;
    host->start();
    ASSERT_TRUE(runUntil([&] { return !host->warmup.verifying; }));
    EXPECT_TRUE(host->process);
    EXPECT_TRUE(control.hello());
}


std::int64_t unixMilliseconds(readerWallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The worker's cue under epoch 5 for the chart at `source`.
std::string cueLine(std::int64_t expiresAt, const Rect& source) {
    json cue = {{"schemaVersion", 1},
                {"type", "cue"},
                {"epoch", 5},
                {"practiceId", 77},
                {"ruleIds", {"blepharitis"}},
                {"expiresAt", expiresAt},
                {"contextId", "chart-1"},
                {"sourceBounds", {{"left", source.Left}, {"top", source.Top}, {"right", source.Right}, {"bottom", source.Bottom}}}};
    return cue.dump();
}

TEST_F(ReaderHost, TheTickDropsACueAtItsExpiryAndEndsTheCatalogLeaseAtThirtyMinutes) {
    using namespace std::chrono_literals;
    const readerWallTime fetched{std::chrono::seconds(1901268000)};  // the configuration's fetchedAt
    standinControl control;
    holdReadyConfiguration(5);
    ASSERT_NO_FATAL_FAILURE(startReadyWorker(control));
    std::int64_t expiresAt = unixMilliseconds(wall) + 5000;
    ASSERT_TRUE(control.emitLine(cueLine(expiresAt, Rect{980, 120, 1880, 920})));
    ASSERT_TRUE(runUntil([&] { return host->cue.has_value(); }));
    wall += 4999ms;
    host->tick();
    EXPECT_TRUE(host->cue) << "dropped a millisecond before its expiry";
    wall += 1ms;
    host->tick();
    EXPECT_FALSE(host->cue) << "kept at its expiry";
    EXPECT_TRUE(host->recommendations.visible()) << "the recommendation stays on offer";

    auto p = host->process;
    DWORD pid = p->pid;
    std::size_t logFrom = logSize();
    wall = fetched + 30min - 1ms;
    host->tick();
    EXPECT_EQ(host->process, p) << "the lease ended a millisecond early";
    EXPECT_TRUE(host->configurationReady());
    events.clear();
    wall += 1ms;
    host->tick();
    EXPECT_FALSE(host->process);
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_FALSE(host->configurationReady());
    EXPECT_EQ(host->raw, "");
    EXPECT_EQ(host->status, "catalog_expired");
    EXPECT_FALSE(host->recommendations.visible());
    EXPECT_TRUE(published("reader:recommendation", nullptr));
    EXPECT_TRUE(published("reader:state", {{"epoch", 5}, {"status", "catalog_expired"}, {"reason", "none"}, {"paused", false}}));
    EXPECT_EQ(logged(logFrom), std::vector<std::string>{"READER_CATALOG_EXPIRY"});

    // After the retry delay the next worker starts, and hears nothing of the configuration.
    standinControl next;
    steady += 5s;
    host->tick();
    ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "no worker after the retry delay";
    ASSERT_TRUE(next.hello());
    ASSERT_TRUE(next.order("behave"));
    ASSERT_TRUE(runUntil([&] { return host->process && host->process->ready; }));
    auto heard = next.stdinLine(1000);
    EXPECT_FALSE(heard) << "the next worker got " << heard.value_or("");
}

// A cue that makes a new recommendation asks the window for the card; the same cue again
// asks only when that card had made way for the chart.
TEST_F(ReaderHost, ARepeatedCueOffersTheCardAgainOnlyWhenItHadMadeWay) {
    const Rect chart{980, 120, 1880, 920};
    standinControl control;
    holdReadyConfiguration(5);
    ASSERT_NO_FATAL_FAILURE(startReadyWorker(control));
    const std::string line = cueLine(unixMilliseconds(wall) + 5000, chart);
    auto seen = [&] {
        std::uint64_t before = host->cueVersion;
        return control.emitLine(line) && runUntil([&] { return host->cueVersion != before && host->cue.has_value(); });
    };
    ASSERT_TRUE(seen());
    EXPECT_EQ(holdsBegun, std::vector<Rect>{chart}) << "a new recommendation";
    ASSERT_TRUE(host->recommendations.visible());
    const std::string card = host->recommendations.visible()->Cue.RecommendationID;

    struct repeatCase {
        const char* name;
        std::string madeWay;  // the card the window made way with
        bool offered;
    } cases[] = {
        {"nothing made way", "", false},
        {"another card made way", card + "-other", false},
        {"this card made way", card, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdsBegun.clear();
        host->yieldRecovery.cardID = c.madeWay;
        ASSERT_TRUE(seen());
        EXPECT_EQ(holdsBegun, c.offered ? std::vector<Rect>{chart} : std::vector<Rect>{});
        EXPECT_EQ(host->recommendations.visible()->Cue.RecommendationID, card) << "the repeat made a new recommendation";
    }
}


// One worker per row, launched by the host. A row that ends the worker expects it gone,
// one failure and the next launch five seconds on; any other row is followed by a probe
// (engine "unavailable") that must reach the same worker, so what the row sent was
// ignored. Only the events published from the row's action on are compared.
class ReaderFaults : public ReaderHost {
public:
    // Adds the schema version to a copy, so a row states just the members it is about. Rows that
    // need a wrong version write their line by hand.
    std::string event(const json& members) {
        json e = members;
        e["schemaVersion"] = 1;
        return e.dump();
    }
    void emit(std::string_view line) { ASSERT_TRUE(control->emitLine(line)) << line; }
    void emitEvent(const json& members) { emit(event(members)); }
    // A trace batch of one "ev" record.
    std::string batch(std::int64_t epoch, std::int64_t seq) {
        // The text ends in a closing brace, and rows that need an exact length insert spaces just
        // before it, where JSON allows them.
        return R"({"schemaVersion":1,"type":"trace","epoch":)" + std::to_string(epoch) + R"(,"seq":)" +
               std::to_string(seq) + R"(,"records":[{"k":"ev","t":1,"r":"NONE"}]})";
    }
    // Trace lines are admitted on the standard-error task, which never waits for the test.
    bool traced(std::size_t rows, std::int64_t invalid) {
        // The comparison is "at least", so a wait ends as soon as enough has arrived; rows that
        // need the exact counts check them afterwards.
        return runUntil([&] {
            auto c = host->trace->counts();
            return c.rows >= rows && c.invalid >= invalid;
        }, 5000);
    }

    // Replaced for every row before its host starts a worker, so orders go to the worker of the
    // current row.
    std::unique_ptr<standinControl> control;
    std::vector<DWORD> alsoGone;  // processes the row started that must be gone at its end
};

// One fault and all that should follow from it. The lists of log codes and events are compared
// whole and in order, so an additional event fails a row as much as a missing one.
struct faultRow {
    const char* name;
    bool configured;  // a ready configuration under epoch 5 is held from the start
    bool ready;       // the worker behaves (ready, engine ready, echoes) before the action
    std::function<void(ReaderFaults&)> act;
    bool ends;
    std::vector<std::string> logged;
    std::vector<std::pair<std::string, json>> published;
};

TEST_F(ReaderFaults, EachFaultEndsOrSparesTheWorkerWithItsLogLineEventsAndNextLaunch) {
    using namespace std::chrono_literals;
    const std::pair<std::string, json> probe{"reader:engine", {{"status", "unavailable"}}};
    const std::pair<std::string, json> engineGone{"reader:engine", {{"status", "unavailable"}}};
    const std::pair<std::string, json> cueGone{"reader:cue", nullptr};
    const std::pair<std::string, json> unavailable{
        "reader:state", {{"epoch", 5}, {"status", "unavailable"}, {"reason", "none"}, {"paused", false}}};
    auto chart = [](std::int64_t serial, bool active, bool pending, bool failed) {
        return std::pair<std::string, json>{"reader:chart", {{"epoch", 5},
                                                             {"practiceId", 77},
                                                             {"serial", serial},
                                                             {"active", active},
                                                             {"pending", pending},
                                                             {"failed", failed}}};
    };
    auto line = [](std::string_view text) { return [t = std::string(text)](ReaderFaults& f) { f.emit(t); }; };
    auto eventLine = [](json members) { return [members](ReaderFaults& f) { f.emitEvent(members); }; };
    // An engine event padded with spaces to `total` bytes, line feed included.
    auto paddedEngine = [](std::size_t total) {
        std::string head = R"({"schemaVersion":1,"type":"engine","status":"warming")";
        return head + std::string(total - head.size() - 2, ' ') + "}";
    };
    auto endedBy = [&](bool configured) {
        std::vector<std::pair<std::string, json>> e{engineGone, cueGone};
        if (configured) e.push_back(unavailable);
        return e;
    };

    const std::vector<faultRow> rows = {
        {"second ready", false, true, eventLine({{"type", "ready"}}), true, {"READER_DUPLICATE_READY"}, endedBy(false)},
        {"second ready, configured", true, true, eventLine({{"type", "ready"}}), true, {"READER_DUPLICATE_READY"},
         endedBy(true)},
        {"not JSON", false, false, line("ready"), true, {"READER_INVALID_JSON"}, endedBy(false)},
        {"empty line", false, false, line(""), true, {"READER_INVALID_JSON"}, endedBy(false)},
        {"not an object", true, true, line(R"([{"schemaVersion":1,"type":"clear","epoch":5}])"), true,
         {"READER_INVALID_JSON"}, endedBy(true)},
        {"text after the object", false, true, line(R"({"schemaVersion":1,"type":"clear","epoch":5} x)"), true,
         {"READER_INVALID_JSON"}, endedBy(false)},
        {"member of the wrong type", false, true, line(R"({"schemaVersion":1,"type":"clear","epoch":"5"})"), true,
         {"READER_INVALID_JSON"}, endedBy(false)},
        {"schema version 2", false, true, line(R"({"schemaVersion":2,"type":"clear","epoch":5})"), true,
         {"READER_INVALID_JSON"}, endedBy(false)},
        {"invalid UTF-8", false, true, line("{\"schemaVersion\":1,\"type\":\"clear\",\"x\":\"\xff\"}"), true,
         {"READER_INVALID_JSON"}, endedBy(false)},
        {"broken line of type trace", false, true, line(R"({"schemaVersion":2,"type":"trace","epoch":"x"})"), false,
         {}, {probe}},
        {"valid trace on standard output", true, true, [&](ReaderFaults& f) { f.emit(f.batch(5, 1)); }, false, {},
         {probe}},
        {"unknown type", false, true, eventLine({{"type", "hello"}}), true, {"READER_UNKNOWN_EVENT"}, endedBy(false)},
        {"engine Ready", true, true, eventLine({{"type", "engine"}, {"status", "Ready"}}), true, {}, endedBy(true)},
        {"bad state under a ready configuration", true, true,
         eventLine({{"type", "state"}, {"epoch", 5}, {"status", "busy"}}), true, {"READER_BAD_STATE"}, endedBy(true)},
        {"bad state without a configuration", false, true,
         eventLine({{"type", "state"}, {"epoch", 0}, {"status", "busy"}}), false, {}, {probe}},
        {"bad state of a stale epoch", true, true, eventLine({{"type", "state"}, {"epoch", 4}, {"status", "busy"}}),
         false, {}, {probe}},
        {"line of 1,048,576 bytes", false, true, line(paddedEngine(1048576)), false, {},
         {{"reader:engine", {{"status", "warming"}}}, probe}},
        {"line of 1,048,577 bytes", false, true, line(paddedEngine(1048577)), true, {"READER_STDOUT_ENDED"},
         endedBy(false)},
        {"exit before ready", true, false, [](ReaderFaults& f) { ASSERT_TRUE(f.control->tell("exit 3")); }, true,
         {"READER_STDOUT_ENDED"}, endedBy(true)},
        {"crash", true, true, [](ReaderFaults& f) { ASSERT_TRUE(f.control->tell("crash")); }, true,
         {"READER_STDOUT_ENDED"}, endedBy(true)},
        {"standard output closed, process alive", true, true,
         [](ReaderFaults& f) { ASSERT_TRUE(f.control->order("close-stdout")); }, true, {"READER_STDOUT_ENDED"},
         endedBy(true)},
        {"standard input closed: a command that cannot be written ends it", true, true,
         [](ReaderFaults& f) {
             auto p = f.host->process;
             ASSERT_TRUE(f.control->order("close-stdin"));
             // A read the stand-in had waiting may still take the first command.
             for (int i = 0; i < 5 && f.host->process == p; ++i) {
                 f.host->send(readerPauseCommand(false));
                 f.runUntil([&] { return f.host->process != p; }, 1000);
             }
         },
         true, {}, endedBy(true)},
        {"stops reading: the 17th waiting command replaces it", true, true,
         [](ReaderFaults& f) {
             ASSERT_TRUE(f.control->order("stop-reading"));
             auto p = f.host->process;
             // A command bigger than the pipe holds keeps the writer inside its write.
             f.host->send({{"type", std::string("pad")}, {"pad", std::string(900000, 'a')}});
             ASSERT_TRUE(f.runUntil([&] { return p->writes.waiting() == 0; }));
             for (int i = 0; i < 16; ++i) {
                 f.host->send(readerPauseCommand(false));
                 ASSERT_EQ(f.host->process, p) << "command " << i + 1 << " of 16";
             }
             f.host->send(readerPauseCommand(false));
             EXPECT_EQ(f.host->process, nullptr) << "the 17th command was queued";
         },
         true, {}, endedBy(true)},
        {"ignores its input closing, with a grandchild: a stop ends both", false, true,
         [](ReaderFaults& f) {
             ASSERT_TRUE(f.control->order("ignore-eof"));
             ASSERT_TRUE(f.control->tell("grandchild"));
             auto pid = f.control->next("grandchild");
             ASSERT_TRUE(pid && *pid != "0");
             f.alsoGone.push_back(std::stoul(*pid));
             f.host->stop();
         },
         true, {}, {engineGone, cueGone}},
        {"clear of the current epoch", true, true, eventLine({{"type", "clear"}, {"epoch", 5}}), false, {},
         {cueGone, probe}},
        {"clear of a stale epoch", true, true, eventLine({{"type", "clear"}, {"epoch", 4}}), false, {}, {probe}},
        {"chart echo", true, true,
         [](ReaderFaults& f) {
             f.newChart();
             // The echo comes from the worker's input side, the probe from its control side.
             ASSERT_TRUE(f.runUntil([&] { return f.host->chart.active; }));
         },
         false, {},
         {chart(1, false, true, false), chart(1, true, false, false), probe}},
        {"chart echo of a stale serial or epoch", true, true,
         [](ReaderFaults& f) {
             ASSERT_TRUE(f.control->order("stop-reading"));
             f.newChart();
             f.emitEvent({{"type", "chart_reset"}, {"epoch", 5}, {"serial", 0}});
             f.emitEvent({{"type", "chart_reset"}, {"epoch", 4}, {"serial", 1}});
         },
         false, {}, {chart(1, false, true, false), probe}},
        {"no chart echo: the scope fails at 10 s", true, true,
         [](ReaderFaults& f) {
             ASSERT_TRUE(f.control->order("stop-reading"));
             f.newChart();
             f.steady += 9999ms;
             f.host->tick();
             ASSERT_TRUE(f.host->process) << "stopped before 10 s";
             f.steady += 1ms;
             f.host->tick();
         },
         true, {},
         {chart(1, false, true, false), engineGone, cueGone, chart(2, false, false, true), chart(2, false, false, true),
          unavailable}},
        {"worker diagnostic", true, true,
         eventLine({{"type", "diagnostic"}, {"epoch", 5}, {"code", "READER_FULL_FRAME"}}), false,
         {"READER_FULL_FRAME"}, {probe}},
        {"worker diagnostic of a stale epoch", true, true,
         eventLine({{"type", "diagnostic"}, {"epoch", 4}, {"code", "READER_FULL_FRAME"}}), false, {}, {probe}},
        {"worker diagnostic with a host code", true, true,
         eventLine({{"type", "diagnostic"}, {"epoch", 5}, {"code", "READER_CLOSE"}}), false, {}, {probe}},
        {"worker diagnostic before ready", true, false,
         eventLine({{"type", "diagnostic"}, {"epoch", 5}, {"code", "READER_FULL_FRAME"}}), false, {}, {probe}},
        {"trace batches: valid, repeated, too long to admit, too long to read", true, true,
         [](ReaderFaults& f) {
             std::string tooLong = f.batch(5, 3);
             tooLong.insert(tooLong.size() - 1, std::string(61441 - tooLong.size(), ' '));
             std::string unreadable = f.batch(5, 4);
             unreadable.insert(unreadable.size() - 1, std::string(65536 - unreadable.size(), ' '));
             ASSERT_TRUE(f.control->emitStderr(f.batch(5, 1) + "\n" + f.batch(5, 1) + "\n" + tooLong + "\n" +
                                               unreadable + "\n" + f.batch(5, 2) + "\n"));
             ASSERT_TRUE(f.traced(2, 2));
             auto counts = f.host->trace->counts();
             EXPECT_EQ(counts.rows, 2u);
             EXPECT_EQ(counts.invalid, 2) << "the repeated and the 61,441-byte batch count; the unread one does not";
         },
         false, {}, {probe}},
        {"trace batch before ready is not kept", true, false,
         [](ReaderFaults& f) {
             ASSERT_TRUE(f.control->emitStderr(f.batch(5, 5) + "\n"));
             Sleep(500);  // no sign shows that it was looked at
             ASSERT_TRUE(f.control->order("behave"));
             ASSERT_TRUE(f.runUntil([&] { return f.host->status == "watching"; }));
             ASSERT_TRUE(f.control->emitStderr(f.batch(5, 3) + "\n"));
             ASSERT_TRUE(f.traced(1, 0));
             EXPECT_EQ(f.host->trace->counts().invalid, 0) << "the early batch's seq 5 was taken";
             f.events.clear();
         },
         false, {}, {probe}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host->close();
        queue->drain();
        makeHost();
        events.clear();
        alsoGone.clear();
        control = std::make_unique<standinControl>();
        if (row.configured) holdReadyConfiguration(5);
        if (row.ready) {
            ASSERT_NO_FATAL_FAILURE(startReadyWorker(*control));
        } else {
            host->start();
            ASSERT_TRUE(runUntil([&] { return host->process != nullptr; })) << "the worker was not launched";
            ASSERT_TRUE(control->hello());
        }
        auto p = host->process;
        DWORD pid = p->pid;
        std::size_t logFrom = logSize();
        events.clear();

        row.act(*this);
        if (row.ends) {
            ASSERT_TRUE(runUntil([&] { return host->process != p; })) << "the worker was not stopped";
            EXPECT_FALSE(host->process);
            EXPECT_TRUE(processGone(pid, 5000));
            for (DWORD other : alsoGone) EXPECT_TRUE(processGone(other, 5000)) << other;
            EXPECT_EQ(host->warmup.failures, 1);
            EXPECT_EQ(host->warmup.retryAt, steady + 5s) << "the next launch";
        } else {
            emitEvent({{"type", "engine"}, {"status", "unavailable"}});
            ASSERT_TRUE(runUntil([&] { return host->process != p || host->warmup.engine == "unavailable"; }));
            EXPECT_EQ(host->process, p) << "the worker was stopped";
        }
        EXPECT_EQ(logged(logFrom), row.logged);
        EXPECT_EQ(events, row.published);
    }
}

}  // namespace
