#include <windows.h>

#include <gtest/gtest.h>

#include "files.h"
#include "log_rotation_cases.h"
#include "logging.h"
#include "test_folder.h"
#include "win32_windows.h"

// On Windows the log takes its size from the open file; that holds only because no one else
// can rename or remove the file while the log has it open.
TEST(appLogWindowsTest, anOpenLogCannotBeRenamedOrRemovedByAnyoneElse) {
    testFolder folder;
    std::string path = folder.file("pellora.log");
    appLog log(path, 1048576);
    log.Printf("info", "open");
    EXPECT_FALSE(MoveFileExW(wide(path).c_str(), wide(path + ".1").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(wide(path).c_str()));
    log.Printf("info", "still here");
    auto text = readWholeFile(path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("still here"), std::string::npos);
}

TEST(appLogWindowsTest, ownLinesRotateTheLogStrictlyPastTheLimit) {
    testFolder folder;
    expectRotationStrictlyPastTheLimit(folder.file("pellora.log"));
}
