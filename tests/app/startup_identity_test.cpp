/*
 * Checks two functions with plain text, so no registry value or folder is set up here.
 * normalizeInstallPath gets a folder path and gives back one comparable spelling, or an empty
 * string when it refuses the path. startupInstallIdentity gets an executable path, two records of
 * the install folder and an uninstall command, and answers whether they describe one installation.
 * Both tests read their cases from tables, and a row's name becomes part of its test's name.
 */
#include "startup_identity.h"

#include <gtest/gtest.h>

namespace {

// An empty want stands for a refused path. path is a std::string because one row holds a NUL
// inside the text.
struct normalizeCase {
    const char* name;
    std::string path;
    std::string want;
};

class normalizeInstallPathTest : public testing::TestWithParam<normalizeCase> {};

TEST_P(normalizeInstallPathTest, normalizes) { EXPECT_EQ(normalizeInstallPath(GetParam().path), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    cases, normalizeInstallPathTest,
    testing::Values(
        normalizeCase{"drivePath", R"(C:\Program Files\Tallwyn\Pellora)", R"(c:\program files\tallwyn\pellora)"},
        normalizeCase{"forwardSlashesAndTrailingSlash", "C:/Program Files/Pellora/", R"(c:\program files\pellora)"},
        normalizeCase{"driveRoot", R"(D:\)", "d:"},
        normalizeCase{"networkPath", R"(\\Server\Share\Apps\Pellora)", R"(\\server\share\apps\pellora)"},
        normalizeCase{"networkShareOnlyRefused", R"(\\server\share)", ""},
        normalizeCase{"devicePrefixRefused", R"(\\?\C:\Pellora)", ""},
        normalizeCase{"deviceDotPrefixRefused", R"(\\.\C:\Pellora)", ""},
        normalizeCase{"deviceWithForwardSlashesRefused", "//?/C:/Pellora", ""},
        normalizeCase{"relativeRefused", R"(Pellora\Pellora.exe)", ""},
        normalizeCase{"driveWithoutBackslashRefused", "C:Pellora", ""},
        normalizeCase{"rootedWithoutDriveRefused", R"(\Pellora)", ""},
        normalizeCase{"emptyRefused", "", ""},
        normalizeCase{"dotDotPartRefused", R"(C:\Apps\..\Pellora)", ""},
        normalizeCase{"dotPartRefused", R"(C:\Apps\.\Pellora)", ""},
        normalizeCase{"partEndingInFullStopRefused", R"(C:\Apps.\Pellora)", ""},
        normalizeCase{"partEndingInBlankRefused", R"(C:\Apps \Pellora)", ""},
        normalizeCase{"quoteRefused", R"(C:\Apps"\Pellora)", ""},
        normalizeCase{"lineBreakRefused", "C:\\Apps\n\\Pellora", ""},
        normalizeCase{"nulRefused", std::string("C:\\Apps\0x", 9), ""},
        normalizeCase{"nonAsciiLowered", "C:\\Programme\\\xC3\x9C" "BUNG\\\xD0\x9F\xD0\xB5", "c:\\programme\\\xC3\xBC" "bung\\\xD0\xBF\xD0\xB5"}),
    [](const auto& p) { return std::string(p.param.name); });

struct identityCase {
    const char* name;
    std::string exe, installDir, installLocation, uninstall;
    bool want;
};

class startupInstallIdentityTest : public testing::TestWithParam<identityCase> {};

TEST_P(startupInstallIdentityTest, matchesInstalledCopy) {
    const auto& c = GetParam();
    EXPECT_EQ(startupInstallIdentity(c.exe, c.installDir, c.installLocation, c.uninstall), c.want);
}

const std::string exe = R"(C:\Program Files\Tallwyn\Pellora\Pellora.exe)";
const std::string dir = R"(C:\Program Files\Tallwyn\Pellora)";
// The quotes belong to the value: the rows below expect a match only with them and with nothing
// after the closing one.
const std::string uninstall = R"("C:\Program Files\Tallwyn\Pellora\Uninstall Pellora.exe")";

// Differences in case, slash direction and a trailing slash still match; another folder, file name
// or uninstall program does not. In the row for a part ending in a full stop the four values agree
// with each other, yet the answer is no, because such a path has no normalized form. Four empty
// values do not match either, so equality alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    cases, startupInstallIdentityTest,
    testing::Values(
        identityCase{"installedCopy", exe, dir, dir, uninstall, true},
        identityCase{"exeNameAnyCase", R"(c:\program files\tallwyn\pellora\PELLORA.EXE)", dir, dir, uninstall, true},
        identityCase{"forwardSlashesAndTrailingSlash", exe, "C:/Program Files/Tallwyn/Pellora/", dir + "\\",
                     uninstall, true},
        identityCase{"uninstallDiffersOnlyInCase", exe, dir, dir,
                     R"("c:\PROGRAM FILES\tallwyn\pellora\uninstall pellora.EXE")", true},
        identityCase{"copyElsewhere", R"(C:\Users\kim\Downloads\Pellora.exe)", dir, dir, uninstall, false},
        identityCase{"otherExeName", R"(C:\Program Files\Tallwyn\Pellora\Pellora2.exe)", dir, dir, uninstall, false},
        identityCase{"locationDiffers", exe, dir, R"(C:\Program Files\Pellora)", uninstall, false},
        identityCase{"installPartEndsWithFullStop", R"(C:\Apps.\Pellora.exe)", R"(C:\Apps.)", R"(C:\Apps.)",
                     R"("C:\Apps.\Uninstall Pellora.exe")", false},
        identityCase{"devicePrefixedExe", R"(\\?\C:\Program Files\Tallwyn\Pellora\Pellora.exe)", dir, dir, uninstall,
                     false},
        identityCase{"devicePrefixedInstallDir", exe, R"(\\?\C:\Program Files\Tallwyn\Pellora)", dir, uninstall, false},
        identityCase{"uninstallWithoutQuotes", exe, dir, dir, R"(C:\Program Files\Tallwyn\Pellora\Uninstall Pellora.exe)",
                     false},
        identityCase{"uninstallWithArguments", exe, dir, dir, uninstall + " /S", false},
        identityCase{"uninstallOtherProgram", exe, dir, dir, R"("C:\Program Files\Tallwyn\Pellora\evil.exe")", false},
        identityCase{"networkInstall", R"(\\srv\apps\Pellora\Pellora.exe)", R"(\\srv\apps\Pellora)", R"(\\srv\apps\Pellora)",
                     R"("\\srv\apps\Pellora\Uninstall Pellora.exe")", true},
        identityCase{"allEmpty", "", "", "", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
