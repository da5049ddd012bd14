/*
 * Checks three layers that keep secrets on disk through Windows data protection: the protect and
 * unprotect pair, a store that keeps a token in a folder, and the provisioning of an API key. The
 * higher layers are checked from below, by reading their files raw to see that the plain text is
 * absent. Blobs made with other entropy stand for files that this program did not write.
 */
#include "dpapi_windows.h"

#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "test_folder.h"

namespace {

// A blob as another program (or a copy of this one with other entropy) would protect it.
std::string protectedElsewhere(std::string_view plain) {
    std::string entropyText = "some.other.entropy";
    // The API takes a non-const pointer but only reads its input, which is why the const_cast is
    // acceptable.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB entropy{static_cast<DWORD>(entropyText.size()), reinterpret_cast<BYTE*>(entropyText.data())};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, L"Other", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Windows allocates the output buffer and leaves it to the caller to release, so the bytes are
    // copied out first.
    LocalFree(out.pbData);
    return blob;
}

TEST(dpapiTest, roundTripsInBothScopes) {
    // The explicit length of 16 keeps the bytes after the embedded NUL: 7 + 1 + 5 + 1 + 2 for the
    // two-byte é. Without it the string would end at "refresh".
    std::string plain("refresh\0token \xc3\xa9", 16);
    for (bool machine : {false, true}) {
        auto blob = dpapiProtect(plain, machine);
        ASSERT_TRUE(blob) << blob.error().text;
        EXPECT_EQ(blob->find("refresh"), std::string::npos);
        // Unprotecting is not told the scope; the blob alone has to be enough in both cases.
        auto back = dpapiUnprotect(*blob);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(*back, plain);
    }
}

TEST(dpapiTest, emptyInputAndForeignBlobsFail) {
    EXPECT_EQ(dpapiProtect("", false).error().text, "empty");
    EXPECT_EQ(dpapiUnprotect("").error().text, "empty");
    EXPECT_FALSE(dpapiUnprotect(protectedElsewhere("x")));
    EXPECT_FALSE(dpapiUnprotect("not a protected blob at all"));
}

class secureStoreTest : public testing::Test {
protected:
    testFolder folder;
    // The folder must be declared before the store, which takes its path. The dot in the key
    // becomes an underscore in the file name.
    secureStore store{folder.path()};
    std::string tokenFile = folder.file("auth_refreshToken.bin");
};

TEST_F(secureStoreTest, keepsTheTokenProtectedOnDisk) {
    EXPECT_EQ(store.Get("auth.refreshToken").value(), "");  // nothing stored yet
    ASSERT_TRUE(store.Set("auth.refreshToken", "uwkpjaig-lwngp"));
    auto onDisk = readWholeFile(tokenFile);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->find("uwkpjaig"), std::string::npos);
    EXPECT_EQ(store.Get("auth.refreshToken").value(), "uwkpjaig-lwngp");

    ASSERT_TRUE(store.Set("auth.refreshToken", "second"));
    EXPECT_EQ(store.Get("auth.refreshToken").value(), "second");

    ASSERT_TRUE(store.Delete("auth.refreshToken"));
    EXPECT_FALSE(std::filesystem::exists(fsPath(tokenFile)));
    EXPECT_TRUE(store.Delete("auth.refreshToken"));  // already gone
    EXPECT_EQ(store.Get("auth.refreshToken").value(), "");
}

// The key must match exactly, including case, and a refused value must leave no file behind. The
// size limit is inclusive: 8193 bytes fail and 8192 succeed. It counts the plain text, since the
// protected blob is larger.
TEST_F(secureStoreTest, refusesWhatItMayNotKeep) {
    struct {
        std::string key, value, want;
    } cases[] = {
        {"patient.name", "Jane", "key not allowed"},
        {"auth.refreshtoken", "x", "key not allowed"},
        {"auth.refreshToken", std::string(8193, 'v'), "value too large"},
        {"auth.refreshToken", "", "empty"},
    };
    for (const auto& c : cases) {
        auto set = store.Set(c.key, c.value);
        ASSERT_FALSE(set) << c.key;
        EXPECT_EQ(set.error().text, c.want);
    }
    EXPECT_FALSE(std::filesystem::exists(fsPath(tokenFile)));
    EXPECT_EQ(store.Get("patient.name").error().text, "key not allowed");
    EXPECT_EQ(store.Delete("patient.name").error().text, "key not allowed");

    ASSERT_TRUE(store.Set("auth.refreshToken", std::string(8192, 'v')));
    EXPECT_EQ(store.Get("auth.refreshToken").value().size(), 8192u);
}

TEST_F(secureStoreTest, discardsFilesItCannotRead) {
    // One file is a genuine blob under other entropy, the other is no blob at all. Both read as if
    // nothing were stored, and the read itself deletes the file.
    for (std::string foreign : {protectedElsewhere("someone else's token"), std::string("garbage\x01\x02")}) {
        ASSERT_TRUE(writeWholeFile(tokenFile, foreign));
        EXPECT_EQ(store.Get("auth.refreshToken").value(), "");
        EXPECT_FALSE(std::filesystem::exists(fsPath(tokenFile)));
    }
}

// This works on the path the program itself uses, not on a test folder, so a key already stored
// there is removed.
TEST(provisionAPIKeyTest, storesTheTrimmedKeyForTheMachine) {
    std::string path = apiKeyPath();
    EXPECT_TRUE(path.ends_with("\\Tallwyn\\Pellora\\apikey.bin")) << path;
    // With an error code, remove does not throw, and a file that is absent is no problem.
    std::error_code ec;
    std::filesystem::remove(fsPath(path), ec);

    EXPECT_EQ(provisionAPIKey(" \t\r\n ").error().text, "empty key");
    EXPECT_FALSE(std::filesystem::exists(fsPath(path)));

    ASSERT_TRUE(provisionAPIKey("  sk_test_1\r\n"));
    auto blob = readWholeFile(path);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("sk_test_1"), std::string::npos);
    // The fallback text makes a blob that cannot be unprotected show up as a plain mismatch.
    EXPECT_EQ(dpapiUnprotect(*blob).value_or("<unreadable>"), "sk_test_1");
    std::filesystem::remove(fsPath(path), ec);
}

}  // namespace
