#include "embed_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "assets.h"
#include "files.h"
#include "ui_bundle.h"

namespace {

// The URL path of a page file name: bytes other than letters, digits and "-._~/" escaped.
std::string urlPath(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::string_view("-._~/").find(char(c)) != std::string_view::npos) {
            out.push_back(char(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

}  // namespace

// What this executable serves is ui/ as it is on disk: every file, byte for byte, and
// nothing else.
TEST(builtInPageFiles, everyFileOfThePageFolderIsServedAsItIsOnDisk) {
    auto files = openPageFiles();
    ASSERT_TRUE(files) << files.error().text;
    const std::filesystem::path root = fsPath(PELLORA_SOURCE_DIR "/ui");
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string name = pathText(entry.path().lexically_relative(root));
        std::replace(name.begin(), name.end(), '\\', '/');
        onDisk.insert(name);
        auto source = readWholeFile(pathText(entry.path()));
        ASSERT_TRUE(source) << name;
        auto answer = answerAsset("http://pellora.localhost/" + urlPath(name), **files, nullptr);
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->name, name);
        EXPECT_EQ(answer->status, 200) << name;
        EXPECT_TRUE(answer->body ? *answer->body == *source : source->empty()) << name << " differs from its source";
    }
    std::set<std::string> builtIn;
    for (const auto& f : std::span(uiFiles, uiFileCount)) builtIn.emplace(f.path);
    EXPECT_EQ(builtIn, onDisk);
}
