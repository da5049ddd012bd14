/*
 * Checks what the reader process is started with: planReaderLaunch turns a bundle folder,
 * environment name and parent identity into program, arguments and command line, and
 * readerEnvironment builds the reduced variable list. Both work on plain values and a lookup
 * function, so nothing is started here.
 */
#include "reader_launch.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The map moves into the returned function, which therefore owns its data. A missing name gives an
// empty string, so unset and empty variables look the same to the caller.
envLookup lookupIn(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

TEST(ReaderLaunch, ArgumentsInOrderWithBundlePaths) {
    auto plan = planReaderLaunch(R"(C:\Program Files\Pellora\reader)", "staging", 4242, 133000000000000001ULL, lookupIn({}));
    EXPECT_EQ(plan.program, R"(C:\Program Files\Pellora\reader\Pellora.Reader.exe)");
    EXPECT_EQ(plan.folder, R"(C:\Program Files\Pellora\reader)");
    std::vector<std::string> expected = {
        "--environment", "staging", "--headless", "1", "--parent-pid", "4242", "--parent-start", "133000000000000001",
        "--python", R"(C:\Program Files\Pellora\reader\python\python.exe)",
        "--worker", R"(C:\Program Files\Pellora\reader\worker.py)",
        "--ocr-root", R"(C:\Program Files\Pellora\reader\assets\rapidocr)",
        "--assets-manifest", R"(C:\Program Files\Pellora\reader\manifest.json)"};
    EXPECT_EQ(plan.args, expected);
    // The quoted program path takes 52 characters and " --en" the other 5. The path contains a
    // space, so without the quotes it would be split into two arguments.
    EXPECT_EQ(plan.commandLine.substr(0, 57), R"("C:\Program Files\Pellora\reader\Pellora.Reader.exe" --en)");
}

TEST(ReaderLaunch, EnvironmentKeepsOnlyTheNamedFoldersAndSetsPathAndInterpreter) {
    auto env = lookupIn({{"SystemRoot", R"(C:\Windows)"},
                         {"WINDIR", R"(C:\Windows)"},
                         {"TEMP", R"(C:\Temp)"},
                         {"TMP", ""},
                         {"APPDATA", R"(C:\Users\a\AppData\Roaming)"},
                         {"PROGRAMDATA", R"(C:\ProgramData)"},
                         {"PATH", R"(C:\evil)"},
                         {"PELLORA_SECRET", "x"}});
    // The order counts, since whole vectors are compared. The empty TMP gives no entry, the
    // caller's PATH is replaced by System32 and the bundle's python folder, and PELLORA_SECRET is
    // dropped because it is not a listed name.
    std::vector<std::string> expected = {R"(SystemRoot=C:\Windows)",
                                         R"(WINDIR=C:\Windows)",
                                         R"(TEMP=C:\Temp)",
                                         R"(APPDATA=C:\Users\a\AppData\Roaming)",
                                         R"(PROGRAMDATA=C:\ProgramData)",
                                         R"(PATH=C:\Windows\System32;D:\b\python)",
                                         "PYTHONDONTWRITEBYTECODE=1",
                                         "PYTHONNOUSERSITE=1",
                                         "PYTHONUTF8=1"};
    EXPECT_EQ(readerEnvironment(R"(D:\b)", env), expected);
}

}  // namespace
