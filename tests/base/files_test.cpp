#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"

namespace fs = std::filesystem;

namespace {

struct tempFolder {
    fs::path root = fs::temp_directory_path() / ("pellora-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    tempFolder() { fs::create_directories(root); }
    ~tempFolder() { fs::remove_all(root); }
    std::string at(const char* name) const { return pathText(root / name); }
};

}  // namespace

TEST(renameReplacingTest, replacesTheTargetAndKeepsItWhenTheRenameCannotHappen) {
    tempFolder dir;
    ASSERT_TRUE(writeWholeFile(dir.at("new"), "new"));
    ASSERT_TRUE(writeWholeFile(dir.at("target"), "old"));
    ASSERT_TRUE(renameReplacing(dir.at("new"), dir.at("target")));
    EXPECT_EQ(readWholeFile(dir.at("target")).value_or(""), "new");
    EXPECT_FALSE(fs::exists(dir.root / "new"));

    // The first rename fails for a reason of the source's: the old target must survive it.
    auto r = renameReplacing(dir.at("missing"), dir.at("target"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("rename ", 0), 0u);
    EXPECT_EQ(readWholeFile(dir.at("target")).value_or("lost"), "new");
    EXPECT_FALSE(fs::exists(dir.root / "target.old"));
}

TEST(openFileSizeTest, countsWhatWasAppendedAndFlushed) {
    tempFolder dir;
    ASSERT_TRUE(writeWholeFile(dir.at("log"), "12345"));
    std::FILE* f = openForAppend(dir.at("log"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(openFileSize(f), 5);
    ASSERT_EQ(std::fwrite("678", 1, 3, f), 3u);
    ASSERT_EQ(std::fflush(f), 0);
    EXPECT_EQ(openFileSize(f), 8);
    std::fclose(f);
}
