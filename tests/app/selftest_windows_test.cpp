/*
 * Runs the environment self test against the same secure store that the test itself opens under
 * the resolved Local folder, so each case can see what a run does to the stored refresh token. One
 * case starts with a token and expects it back unchanged; the other starts with none and expects
 * none afterwards.
 */
#include "selftest_windows.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "dpapi_windows.h"
#include "environment.h"

namespace {

// The environment check works on the user's real folders and store (here the test prefix's).
TEST(selfTestTest, reportsEveryCheckAndKeepsARememberedSignIn) {
    auto dirs = resolveDirs();
    ASSERT_TRUE(dirs);
    secureStore store(joinPath(dirs->Local, "secure"));
    ASSERT_TRUE(store.Set("auth.refreshToken", "remembered-token"));

    std::string report = selfTest();

    EXPECT_TRUE(report.starts_with("Pellora Desktop " + std::string(buildVersion) + " selftest\n")) << report;
    for (const char* line : {"ok   user folders\n", "ok   DPAPI round trip\n", "ok   secure store\n",
                             "ok   secure store rejects unknown keys\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "in\n" << report;
    EXPECT_NE(report.find("ok   config (mode="), std::string::npos) << report;
    EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
    EXPECT_EQ(store.Get("auth.refreshToken"), "remembered-token");
    (void)store.Delete("auth.refreshToken");
}

TEST(selfTestTest, leavesNoTokenWhenNoneWasStored) {
    auto dirs = resolveDirs();
    ASSERT_TRUE(dirs);
    secureStore store(joinPath(dirs->Local, "secure"));
    // Clears what an earlier run may have left; deleting a key that is already absent has to
    // succeed too.
    ASSERT_TRUE(store.Delete("auth.refreshToken"));
    selfTest();
    EXPECT_EQ(store.Get("auth.refreshToken"), "");
}

}  // namespace
