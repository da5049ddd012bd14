/*
 * Checks the cleaning of log messages, the layout of a log line and the life of the log file:
 * rotation at a limit, reopening, silence on failure and writing from several threads. The text
 * functions are compared with fixed strings, while the file tests write through Printf and then
 * read the file back. They read straight after the call, so they need a line to be in the file by
 * the time Printf returns. Time stamps are matched by shape or against a span of seconds, since
 * the clock can tick during a test.
 */
#include "logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "files.h"
#include "log_rotation_cases.h"
#include "test_folder.h"

// `name` becomes part of the gtest name, so it must be unique and made of letters, digits and
// underscores.
struct redactCase {
    const char* name;
    std::string input;
    std::string want;
};

class redactTest : public testing::TestWithParam<redactCase> {};

TEST_P(redactTest, cleansMessage) { EXPECT_EQ(redact(GetParam().input), GetParam().want); }

// Ten digits are a phone number only when they don't follow a letter; after one they fall to the
// rule for long runs, which begins at seven digits: 123456 stays, 1234567 goes. The eight
// non-ASCII digits would be long enough for that rule if they counted. Each line break character
// becomes a blank, so "\r\n" gives two. The cut comes after the folding: "panic " takes 6 of the
// 500 characters, 494 of the 600 y's fill the rest, and the ellipsis is added on top.
INSTANTIATE_TEST_SUITE_P(
    cases, redactTest,
    testing::Values(
        redactCase{"phoneAndEmail", "call 555 123 4567 or mail jane.doe+x@clinic.example.org now",
                   "call [phone] or mail [email] now"},
        redactCase{"phoneParenthesised", "(555) 123-4567", "[phone]"},
        redactCase{"phoneDotted", "tel 555.123.4567.", "tel [phone]."},
        redactCase{"phoneNoSeparators", "x 5551234567 y", "x [phone] y"},
        redactCase{"phoneInsideWordStays", "a5551234567", "a[number]"},
        redactCase{"eightDigits", "order 12345678 ok", "order [number] ok"},
        redactCase{"sixDigitsStay", "code 123456 ok", "code 123456 ok"},
        redactCase{"sevenDigits", "1234567", "[number]"},
        redactCase{"digitRunWithBlanks", "card 4111 1111 1111 1111 end", "card [number] end"},
        redactCase{"emailNeedsTwoLetterTld", "a@b.c", "a@b.c"},
        redactCase{"emailLongestDomain", "x a@mail.example.com.", "x [email]."},
        redactCase{"unicodeDigitsAreNotDigits", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8",
                   "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8"},
        redactCase{"verticalTabIsNoSeparator", "555\v123\v4567", "555\v123\v4567"},
        redactCase{"lineBreaksFolded", "a\nb\r\nc\td", "a b  c d"},
        redactCase{"exactly500Kept", std::string(500, 'x'), std::string(500, 'x')},
        redactCase{"over500Cut", std::string(501, 'x'), std::string(500, 'x') + "\u2026"},
        redactCase{"traceFoldedAndCut", "panic\n" + std::string(600, 'y'),
                   "panic " + std::string(494, 'y') + "\u2026"}),
    [](const auto& p) { return std::string(p.param.name); });

// Four-letter levels get one blank of padding besides the separating one, so messages line up with
// those after ERROR.
TEST(logLineTest, padsLevelToFive) {
    EXPECT_EQ(logLineText("T", "info", "m"), "T INFO  m\n");
    EXPECT_EQ(logLineText("T", "warn", "m"), "T WARN  m\n");
    EXPECT_EQ(logLineText("T", "error", "m"), "T ERROR m\n");
}

// The offset depends on the machine's time zone, so only the shape is checked.
TEST(logLineTest, timestampIsRfc3339) {
    std::string stamp = rfc3339Local(1762770558);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << stamp;
}

class appLogTest : public testing::Test {
protected:
    // Must stay above `path`, whose initializer uses it: members are initialized in the order they
    // are declared.
    testFolder folder;
    std::string path = folder.file("pellora.log");
};

TEST_F(appLogTest, writesCleanedLine) {
    appLog log(path, 1048576);
    // The address arrives as an argument and not in the format, so this also shows that the
    // cleaning runs on the formatted text.
    log.Printf("warn", "user %s called %d", "a@b.example", 42);
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\S+ WARN  user \[email\] called 42\n)"))) << *text;
}

TEST_F(appLogTest, rotatesStrictlyPastTheLimitReplacingOlderGeneration) {
    ASSERT_TRUE(writeWholeFile(path + ".1", "older generation"));
    // Exactly the limit of 100 bytes, so the next line is still appended here. That takes the file
    // past 100, and the line after it moves the whole file over the older generation.
    ASSERT_TRUE(writeWholeFile(path, std::string(100, 'a')));
    appLog log(path, 100);
    log.Printf("info", "at the limit");  // size == max: no rotation yet
    EXPECT_EQ(*readWholeFile(path + ".1"), "older generation");
    log.Printf("info", "past the limit");
    auto rotated = readWholeFile(path + ".1");
    ASSERT_TRUE(rotated);
    EXPECT_NE(rotated->find("at the limit"), std::string::npos);
    auto fresh = readWholeFile(path);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->find("past the limit"), std::string::npos);
    EXPECT_EQ(fresh->find("at the limit"), std::string::npos);
}

// Here the log's own lines fill the file up to the limit, not a file prepared beforehand.
TEST_F(appLogTest, ownLinesRotateTheLogStrictlyPastTheLimit) { expectRotationStrictlyPastTheLimit(path); }

// The time stamp is made once a second: a line written in a later second carries that second.
TEST_F(appLogTest, eachLineCarriesTheSecondItWasWrittenIn) {
    appLog log(path, 1048576);
    // The seconds just before and just after each write; the stamp may be either one if the clock
    // ticks in between.
    std::vector<std::pair<std::time_t, std::time_t>> spans;
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            // Waits for the second to change, so a stamp kept from the first line would be wrong
            // for the next one.
            std::time_t now = std::time(nullptr);
            while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::time_t before = std::time(nullptr);
        log.Printf("info", "line %d", i);
        spans.emplace_back(before, std::time(nullptr));
    }
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    std::istringstream lines(*text);
    for (const auto& [before, after] : spans) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::string stamp = line.substr(0, line.find(' '));
        EXPECT_TRUE(stamp == rfc3339Local(before) || stamp == rfc3339Local(after)) << line;
    }
}

// The log stays open between lines; a file removed or rotated by someone else is not
// written past.
TEST_F(appLogTest, logRemovedOrRotatedElsewhereIsStartedAgain) {
    appLog log(path, 1048576);
    log.Printf("info", "first");
    // The name goes while the log still has the file open; a line written through the old handle
    // would land in a file nobody can find.
    ASSERT_TRUE(std::filesystem::remove(path));
    log.Printf("info", "after removal");
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("after removal"), std::string::npos);
    EXPECT_EQ(text->find("first"), std::string::npos);

    // An open handle follows the file to its new name, so a log that didn't look again would add
    // its line to ".1".
    ASSERT_TRUE(renameReplacing(path, path + ".1"));
    log.Printf("info", "after rotation");
    EXPECT_NE(readWholeFile(path)->find("after rotation"), std::string::npos);
    EXPECT_EQ(readWholeFile(path + ".1")->find("after rotation"), std::string::npos);
}

TEST_F(appLogTest, absentLogAndMissingFolderAreSilent) {
    appLog* none = nullptr;
    // The free function accepts a null log and does nothing, so a caller without a log needs no
    // check.
    Printf(none, "info", "ignored %d", 1);
    // The log doesn't create missing folders: the line is dropped and fileSize reports -1 for the
    // absent file.
    appLog log(folder.file("missing/sub/pellora.log"), 100);
    log.Printf("info", "dropped");
    EXPECT_EQ(fileSize(folder.file("missing/sub/pellora.log")), -1);
}

TEST_F(appLogTest, linesFromManyThreadsNeverInterleave) {
    // The 1,600 lines come to far more than 4096 bytes, so the threads also meet during rotations.
    appLog log(path, 4096);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop changes it while threads run; `log` can be shared by
        // reference because all threads are joined before it goes.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.Printf("info", "thread %s line %d %s", std::string(1, char('a' + t)), i, std::string(40, char('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    int lines = 0;
    for (std::string name : {path, path + ".1"}) {
        std::ifstream in(name);
        std::string line;
        while (std::getline(in, line)) {
            ++lines;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\S+ INFO  thread ([a-h]) line \d+ ([a-h]{40}))"))) << line;
            // The shape alone would accept letters from two threads; all forty must be the letter
            // of the thread that the line names.
            EXPECT_EQ(m[2].str(), std::string(40, m[1].str()[0]));
        }
    }
    // Each rotation replaces ".1", so older lines are lost and no exact count can be expected;
    // this only rules out an empty result.
    EXPECT_GT(lines, 0);
}

TEST_F(appLogTest, diagnosticWriterLogsTrimmedErrorLines) {
    auto log = std::make_shared<appLog>(path, 1048576);
    logWriter w(log);
    const std::string written = "  environment creation failed\n";
    // The count covers the blanks and the line break that are trimmed from the log, so the caller
    // doesn't see a short write.
    EXPECT_EQ(w.write(written), written.size());
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\S+ ERROR webview2: environment creation failed\n)"))) << *text;
}
