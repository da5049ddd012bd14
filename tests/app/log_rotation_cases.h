#pragma once
// The log's rotation at its limit, shared by the native tests and the Wine tests: the size
// before a line is asked of the path on one and of the open file on the other.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "files.h"
#include "logging.h"

// Four lines of one length L into a log whose limit is 2L: the third line comes when the
// log holds exactly 2L bytes and does not rotate it; the fourth comes at 3L and does.
inline void expectRotationStrictlyPastTheLimit(const std::string& path) {
    auto lineLength = logLineText(rfc3339Local(std::time(nullptr)), "info", "line 1").size();
    appLog log(path, static_cast<std::int64_t>(2 * lineLength));
    for (int i = 1; i <= 4; ++i) log.Printf("info", "line %d", i);
    auto rotated = readWholeFile(path + ".1");
    auto fresh = readWholeFile(path);
    ASSERT_TRUE(rotated);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(rotated->size(), 3 * lineLength) << *rotated;
    EXPECT_NE(rotated->find("line 3"), std::string::npos) << *rotated;
    EXPECT_EQ(fresh->size(), lineLength) << *fresh;
    EXPECT_NE(fresh->find("line 4"), std::string::npos) << *fresh;
}
