#include "startup_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <random>

#include "files.h"
#include "test_folder.h"
#include "win32_windows.h"

namespace {

// A build environment of its own, so the test never touches the program's real entries.
std::string testSuffix() {
    // The number lies between 0 and 999999, so two runs at the same time rarely share keys.
    std::random_device rd;
    return "-wintest" + std::to_string(rd() % 1000000);
}

// The registry wants the size in bytes with the terminating zero: "ab" is (2 + 1) * 2 = 6 bytes. A
// failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
void setString(const std::string& key, const std::string& value, const std::string& data) {
    std::wstring w = wide(data);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide(key).c_str(), wide(value).c_str(), REG_SZ, w.c_str(),
                              static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// The type filter lets only a DWORD through, so a value of another type reads as nullopt, just
// like a missing one.
std::optional<DWORD> readFlag(const std::string& key) {
    DWORD data = 0, size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), L"StartOnLogin", RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

// The registry as it is, but on an installed copy and with chosen steps failing.
class testRegistry : public startupRegistry {
public:
    using startupRegistry::startupRegistry;
    bool installed() override { return isInstalled; }
    // The simulated failure returns before the base class is called, so the registry stays
    // untouched, as after a real refusal.
    LSTATUS writeStartOnLogin(HKEY reader, DWORD value) override {
        return failFlagWrite ? ERROR_ACCESS_DENIED : startupRegistry::writeStartOnLogin(reader, value);
    }
    LSTATUS deleteRunValue(HKEY run) override {
        return failRunDelete ? ERROR_ACCESS_DENIED : startupRegistry::deleteRunValue(run);
    }

    bool isInstalled = true;
    bool failFlagWrite = false;
    bool failRunDelete = false;
};

class startupTest : public testing::Test {
protected:
    // Under the run key only the one value is deleted, because other entries may live beside it;
    // the other two keys go with their whole trees. Results are ignored, since many tests never
    // create all of these.
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(reg.runKey()).c_str(), wide(reg.runValue()).c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(reg.appKey()).c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(reg.uninstallKey()).c_str());
    }
    std::optional<std::string> runEntry() { return readRegistryString(HKEY_CURRENT_USER, reg.runKey(), reg.runValue()); }

    // Must stay above reg: members are initialized in the order of declaration, and reg is built
    // from this suffix.
    std::string suffix = testSuffix();
    testRegistry reg{suffix};
};

TEST_F(startupTest, turningOnWritesRunEntryAndChoice) {
    EXPECT_EQ(startupState(reg), (startupSetting{false, true}));  // no key yet
    EXPECT_EQ(setStartup(reg, true), (startupSetting{true, true}));
    EXPECT_EQ(runEntry(), "\"" + *programPath() + "\" --background");
    EXPECT_EQ(readFlag(reg.readerKey()), DWORD{1});
    EXPECT_EQ(startupState(reg), (startupSetting{true, true}));

    EXPECT_EQ(setStartup(reg, false), (startupSetting{false, true}));
    EXPECT_EQ(runEntry(), std::nullopt);
    EXPECT_EQ(readFlag(reg.readerKey()), DWORD{0});
    EXPECT_EQ(startupState(reg), (startupSetting{false, true}));
}

// When the choice cannot be stored, no run entry may remain, or the program would start at sign-in
// while the setting reads off.
TEST_F(startupTest, failedChoiceRollsRunEntryBack) {
    reg.failFlagWrite = true;
    EXPECT_EQ(setStartup(reg, true), (startupSetting{false, true}));
    EXPECT_EQ(runEntry(), std::nullopt);
    EXPECT_EQ(readFlag(reg.readerKey()), std::nullopt);
}

// A run entry that is already gone counts as removed: turning off still succeeds and the stored
// choice still becomes 0.
TEST_F(startupTest, turningOffWhenRunEntryWasAlreadyRemoved) {
    ASSERT_EQ(setStartup(reg, true), (startupSetting{true, true}));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(reg.runKey()).c_str(), wide(reg.runValue()).c_str());
    EXPECT_EQ(setStartup(reg, false), (startupSetting{false, true}));
    EXPECT_EQ(readFlag(reg.readerKey()), DWORD{0});
}

// The returned state must tell what is in effect. The run entry is still there, so the answer is
// on, and the stored choice has to be 1 to agree with it.
TEST_F(startupTest, runEntryThatCannotBeRemovedStaysOn) {
    ASSERT_EQ(setStartup(reg, true), (startupSetting{true, true}));
    reg.failRunDelete = true;
    EXPECT_EQ(setStartup(reg, false), (startupSetting{true, true}));
    EXPECT_TRUE(runEntry());
    EXPECT_EQ(readFlag(reg.readerKey()), DWORD{1});
}

TEST_F(startupTest, copyThatIsNotInstalledOffersNothing) {
    reg.isInstalled = false;
    EXPECT_EQ(setStartup(reg, true), (startupSetting{false, false}));
    EXPECT_EQ(runEntry(), std::nullopt);
    EXPECT_EQ(startupState(reg), (startupSetting{false, false}));
}

TEST_F(startupTest, choiceOtherThanOneReadsOff) {
    // The size 4 covers the character 1 and the terminating zero, two bytes each. The text "1" is
    // not the number 1.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide(reg.readerKey()).c_str(), L"StartOnLogin", REG_SZ, L"1", 4), ERROR_SUCCESS);
    EXPECT_EQ(startupState(reg), (startupSetting{false, true}));
    // This value has the right type but is neither 0 nor 1.
    DWORD two = 2;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide(reg.readerKey()).c_str(), L"StartOnLogin", REG_DWORD, &two, sizeof two), ERROR_SUCCESS);
    EXPECT_EQ(startupState(reg), (startupSetting{false, true}));
}

// The installed-copy check against a real folder and the installer's registry values.
struct installCase {
    // The three records are functions, not strings, because the folder's name is random and known
    // only once the test runs.
    const char* name;
    // Given the install folder as created: the recorded folder, location and uninstall command.
    std::function<std::string(const std::string&)> installDir, location, uninstall;
    bool exeInOtherFolder;
    bool want;
};

std::string same(const std::string& s) { return s; }
std::string uninstallOf(const std::string& dir) { return "\"" + dir + "\\Uninstall Pellora.exe\""; }
// Takes a copy to change: C:\a becomes C:/a/.
std::string slashed(std::string s) {
    std::ranges::replace(s, '\\', '/');
    return s + "/";
}

// Adds only WithParamInterface, because startupTest already derives from testing::Test and
// TestWithParam would bring in a second one.
class installedCopyTest : public startupTest, public testing::WithParamInterface<installCase> {};

TEST_P(installedCopyTest, matchesInstallerRecords) {
    testFolder root;
    std::string dir = root.file("Pellora");
    std::string other = root.file("Downloads");
    std::filesystem::create_directories(fsPath(dir));
    std::filesystem::create_directories(fsPath(other));
    ASSERT_TRUE(writeWholeFile(dir + "\\Pellora.exe", "MZ"));
    ASSERT_TRUE(writeWholeFile(other + "\\Pellora.exe", "MZ"));
    // The records are built from the resolved folder, while exe below keeps the unresolved
    // spelling. installedCopy therefore has to match them even where the temporary path runs
    // through a link.
    auto resolved = resolveLinks(dir);
    ASSERT_TRUE(resolved);
    const auto& c = GetParam();
    setString(reg.appKey(), "InstallDir", c.installDir(*resolved));
    setString(reg.uninstallKey(), "InstallLocation", c.location(*resolved));
    setString(reg.uninstallKey(), "UninstallString", c.uninstall(*resolved));
    std::string exe = (c.exeInOtherFolder ? other : dir) + "\\Pellora.exe";
    EXPECT_EQ(installedCopy(exe, suffix), c.want);
}

// The first three rows vary only the spelling and must match. The others each spoil one thing: the
// folder the executable is in, the recorded location, the existence of the recorded folder, or its
// prefix.
INSTANTIATE_TEST_SUITE_P(
    records, installedCopyTest,
    testing::Values(
        installCase{"installedCopy", same, same, uninstallOf, false, true},
        installCase{"folderWithForwardSlashes", slashed, same, uninstallOf, false, true},
        installCase{"uninstallInOtherCase", same, same, [](const std::string& d) {
                        std::string u = uninstallOf(d);
                        // toupper is undefined for negative values, so the character is taken as
                        // unsigned char.
                        std::ranges::transform(u, u.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
                        return u;
                    }, false, true},
        installCase{"copyInOtherFolder", same, same, uninstallOf, true, false},
        installCase{"locationElsewhere", same, [](const std::string& d) { return d + "\\sub"; }, uninstallOf, false, false},
        installCase{"recordedFolderMissing", [](const std::string& d) { return d + "-gone"; }, same, uninstallOf, false, false},
        installCase{"devicePrefixedFolder", [](const std::string& d) { return "\\\\?\\" + d; }, same, uninstallOf, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(startupTest, missingInstallerRecordsMeanNotInstalled) {
    EXPECT_FALSE(installedCopy(*programPath(), suffix));
}

}  // namespace
