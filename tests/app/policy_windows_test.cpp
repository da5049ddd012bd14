#include "policy_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "cmdline_windows.h"
#include "environment.h"
#include "win32_windows.h"

namespace {

const std::wstring policyKey = L"SOFTWARE\\Policies\\Tallwyn\\Pellora";

// Writes the policy value and removes the key afterwards.
class policyTest : public testing::Test {
protected:
    void TearDown() override {
        // Must name the same 64-bit view that writeValue writes to. The call merely fails if a
        // test created no key.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, policyKey.c_str(), KEY_WOW64_64KEY, 0);
    }

    void writeValue(DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // Opens the key if it already exists, so one test can write several times. A failed ASSERT
        // leaves only this helper, before the null key is used.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policyKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, L"Config", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void writeText(DWORD type, const std::wstring& text) {
        // The registry wants the size in bytes with the closing null, so even an empty text is
        // written as one character.
        writeValue(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
};

TEST_F(policyTest, readsTheStringValueAsWritten) {
    ASSERT_EQ(environmentSuffix(), "");  // the test build is the demo build
    EXPECT_EQ(policySource().Name, "HKLM\\SOFTWARE\\Policies\\Tallwyn\\Pellora\\Config");
    EXPECT_EQ(policySource().Data, "");

    writeText(REG_SZ, L"{\"closeToTray\":false}");
    EXPECT_EQ(policySource().Data, "{\"closeToTray\":false}");

    writeText(REG_EXPAND_SZ, L"{\"apiBaseUrl\":\"%TEMP%\"}");
    EXPECT_EQ(policySource().Data, "{\"apiBaseUrl\":\"%TEMP%\"}");  // not expanded

    DWORD number = 1;
    // The name is right but the type is not text, which counts the same as having no policy.
    writeValue(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(policySource().Data, "");

    writeText(REG_SZ, L"");
    EXPECT_EQ(policySource().Data, "");
}

TEST_F(policyTest, policyReplacesConfigFile) {
    auto sources = configSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].Name, joinPath(programFolder().value_or("."), "config.json"));

    writeText(REG_SZ, L"{\"startCompact\":false}");
    sources = configSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].Name, "HKLM\\SOFTWARE\\Policies\\Tallwyn\\Pellora\\Config");
    auto loaded = loadConfig(sources);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_FALSE(loaded->cfg.StartCompact);
    EXPECT_EQ(loaded->applied.size(), 1u);
}

}  // namespace
