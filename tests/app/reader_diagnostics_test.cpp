/*
 * Checks the two filters on reader diagnostic codes. nativeReaderDiagnostic either hands a
 * worker's code through or returns nothing, and logReaderDiagnostic writes a code to the
 * application log. The first is driven by a table of calls, the second by a series of calls whose
 * log file is then read back as a whole.
 */
#include "reader_diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files.h"
#include "logging.h"
#include "test_folder.h"

namespace {

using nlohmann::json;

TEST(ReaderDiagnostics, WorkerCodesAccepted) {
    // A refused row departs from the accepted first row in one respect, so its name points at the
    // check that broke. Epoch 0 is refused although both epochs agree, so equality alone is not
    // enough.
    struct tc {
        const char* name;
        std::string environment;
        std::int64_t eventEpoch, currentEpoch;
        bool ready;
        json code;
        std::optional<std::string> want;
    } cases[] = {
        {"staging, ready, current", "staging", 5, 5, true, "READER_FULL_FRAME", "READER_FULL_FRAME"},
        {"longest code", "staging", 5, 5, true, "READER_UNMASKED_FULL_ACCEPT_AGE_LT8S", "READER_UNMASKED_FULL_ACCEPT_AGE_LT8S"},
        {"shortest code", "staging", 5, 5, true, "READER_FULL_FRAME", "READER_FULL_FRAME"},
        {"production", "production", 5, 5, true, "READER_FULL_FRAME", std::nullopt},
        {"demo", "demo", 5, 5, true, "READER_FULL_FRAME", std::nullopt},
        {"epoch one below", "staging", 4, 5, true, "READER_FULL_FRAME", std::nullopt},
        {"epoch 0", "staging", 0, 0, true, "READER_FULL_FRAME", std::nullopt},
        {"before ready", "staging", 5, 5, false, "READER_FULL_FRAME", std::nullopt},
        {"code a number", "staging", 5, 5, true, 17, std::nullopt},
        {"code null", "staging", 5, 5, true, nullptr, std::nullopt},
        {"host code", "staging", 5, 5, true, "READER_BAD_STATE", std::nullopt},
        {"unknown code", "staging", 5, 5, true, "READER_FULL_FRAMES", std::nullopt},
        {"lower case", "staging", 5, 5, true, "reader_full_frame", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nativeReaderDiagnostic(c.environment, c.eventEpoch, c.currentEpoch, c.ready, c.code), c.want) << c.name;
    // Adding or removing a code in either table fails here until the count is changed too.
    EXPECT_EQ(readerHostDiagnostics.size(), 19u);
    EXPECT_EQ(readerWorkerDiagnostics.size(), 21u);
}

TEST(ReaderDiagnostics, LogLines) {
    testFolder folder;
    std::string path = folder.file("pellora.log");
    appLog log(path, 1048576);
    logReaderDiagnostic(&log, "production", "READER_CLOSE");
    logReaderDiagnostic(&log, "demo", "READER_CLOSE");
    // A missing file and an empty one both count as nothing logged.
    EXPECT_FALSE(readWholeFile(path).has_value() && !readWholeFile(path)->empty()) << "only staging builds log";

    logReaderDiagnostic(&log, "staging", "READER_CLOSE");
    logReaderDiagnostic(&log, "staging", "READER_CUE_PUBLISHED");
    // Text that is not a known code is logged as READER_UNKNOWN, so free text such as a patient's
    // name stays out of the log.
    logReaderDiagnostic(&log, "staging", "chart of Jane Doe");
    logReaderDiagnostic(nullptr, "staging", "READER_CLOSE");
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    // The pattern must match the whole file, so a fourth line, for instance from the call with a
    // null log, would fail.
    EXPECT_THAT(*text, testing::MatchesRegex("[^\n]+ WARN  reader lifecycle reason=READER_CLOSE\n"
                                             "[^\n]+ WARN  reader lifecycle reason=READER_CUE_PUBLISHED\n"
                                             "[^\n]+ WARN  reader lifecycle reason=READER_UNKNOWN\n"));
}

}  // namespace
