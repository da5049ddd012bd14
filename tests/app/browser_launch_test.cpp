/*
 * Checks the helpers that prepare a browser start: quoting a command line, choosing the browser's
 * arguments, switching off password saving and autofill in its preferences, and reading its
 * version from a banner. They are tested as plain functions on text and values, so no browser
 * runs. Quoting is judged by a round trip through a splitter written here, not by comparing quoted
 * text.
 */
#include "browser_launch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// How a Windows program's start-up code splits its command line (the documented rules).
std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted first because their meaning depends on what follows: before
            // a quote they pair up, elsewhere they stand for themselves.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Two backslashes and a quote give one backslash and end the quoting; three and a
                // quote give one backslash and a literal quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // A doubled quote inside quotes is one literal quote, and the quoting goes on.
                    arg.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // The condition is checked again because the backslashes may have ended the
                // argument: an unquoted blank after them must stay for the outer loop.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
            }
        }
        // Added even when empty, so a bare pair of quotes counts as an argument.
        args.push_back(arg);
    }
    return args;
}

TEST(commandLineTest, everyArgumentComesBackExactly) {
    const std::vector<std::string> args = {
        "/bin/sh",
        "-c",
        "umask 077 && mkdir \"$1\" && exec \"$@\"",
        "",
        "with space",
        "trailing backslash\\",
        "C:\\Program Files\\x\\",
        "quote\"inside",
        "backslashes\\\\\"before quote",
        "--app=data:text/html,<title>Pellora</title>",
        "tab\there",
        "$(rm -rf /); `id`",
    };
    EXPECT_EQ(splitCommandLine(commandLine(args)), args);
    EXPECT_EQ(commandLineArgument("plain"), "plain");
    // Without the quotes an empty argument would vanish from the line and shift those after it.
    EXPECT_EQ(commandLineArgument(""), "\"\"");
}

TEST(browserArgumentsTest, thePipeTheProfileAndAHiddenAppWindow) {
    browserLaunch launch;
    launch.executable = "/usr/lib/chromium/chromium";
    launch.userDataDir = "/home/u/.wine/drive_c/users/u/AppData/Local/Tallwyn/Pellora/WebView2";
    launch.width = 440;
    launch.height = 800;
    auto args = browserArguments(launch);
    auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--user-data-dir=" + launch.userDataDir));
    EXPECT_TRUE(has("--window-size=440,800"));
    EXPECT_TRUE(has("--window-position=-32000,-32000"));
    EXPECT_EQ(args.back(), "--app=data:text/html,<title>Pellora</title>");
    // The debugging port must be absent unless debugPort is set; the pipe is there by default.
    for (const auto& a : args) EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;
    launch.debugPort = true;
    auto debugArgs = browserArguments(launch);
    EXPECT_NE(std::find(debugArgs.begin(), debugArgs.end(), "--remote-debugging-port=0"), debugArgs.end());
}

TEST(preferencesTest, passwordSavingAndAutofillAreOffAndOtherPreferencesKept) {
    struct prefsCase {
        const char* name;
        const char* existing;
    };
    const prefsCase cases[] = {
        {"no file", ""},
        {"not JSON", "{broken"},
        {"not an object", "[1]"},
        {"existing preferences", R"({"profile":{"name":"Person 1","password_manager_enabled":true},"autofill":"x","zoom":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prefs = nlohmann::json::parse(preferencesWithoutAutofill(c.existing));
        // Indexing a missing key yields null, which is not false, so each setting must really be
        // written. In the last case "autofill" starts as text and must become an object, or the
        // lookup inside it would throw.
        EXPECT_EQ(prefs["credentials_enable_service"], false);
        EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
        EXPECT_EQ(prefs["autofill"]["profile_enabled"], false);
        EXPECT_EQ(prefs["autofill"]["credit_card_enabled"], false);
    }
    // Index 3 is the "existing preferences" case, so keep its place in the table.
    auto kept = nlohmann::json::parse(preferencesWithoutAutofill(cases[3].existing));
    EXPECT_EQ(kept["profile"]["name"], "Person 1");
    EXPECT_EQ(kept["zoom"], 1);
}

TEST(versionFromBannerTest, findsTheVersionInTheBrowsersBanner) {
    // Only the dotted number counts: the later "12" of the system name is passed over, and
    // "Chromium 12 beta" below gives nothing.
    EXPECT_EQ(versionFromBanner("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n"), "156.0.8078.149");
    EXPECT_EQ(versionFromBanner("Chromium 120.0.6099.224 \r\n"), "120.0.6099.224");
    EXPECT_EQ(versionFromBanner("Microsoft Edge 121.0.2277.83"), "121.0.2277.83");
    EXPECT_EQ(versionFromBanner("sh: 1: exec: /nope: not found\n"), "");
    EXPECT_EQ(versionFromBanner("Chromium 12 beta"), "");
    EXPECT_EQ(versionFromBanner(""), "");
}

}  // namespace
