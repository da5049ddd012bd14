/*
 * Decides by text alone whether an executable path, two folder records and an uninstall command
 * describe one installed copy. The paths first go through normalizeInstallPath, which refuses
 * ambiguous forms with empty text and brings the rest to one spelling. startupInstallIdentity then
 * compares the folders as plain strings. Nothing here touches the disk, so links have to be
 * resolved by the caller.
 */
#include "startup_identity.h"

#include <algorithm>
#include <vector>

#include "utf.h"

namespace {

// Lower case for the scripts that Windows folder names commonly use (Latin, Greek,
// Cyrillic), the way the file system folds them; other characters are kept.
char16_t lowerChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // Capitals and small letters alternate here with the capital on the even code, so 0x100
    // becomes 0x101. In the ranges of the next line the capital is odd, so 0x139 becomes 0x13A.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

std::string lowerText(std::string_view s) {
    std::u16string u = utf16(s);
    std::ranges::transform(u, u.begin(), lowerChar);
    return utf8(u);
}

std::string backslashes(std::string_view path) {
    std::string out(path);
    std::ranges::replace(out, '/', '\\');
    return out;
}

std::string withoutTrailingBackslashes(std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

std::vector<std::string_view> splitAtBackslashes(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find('\\');
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isDrivePath(std::string_view p) { return p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && p[2] == '\\'; }

// Two leading backslashes, then at least server, share and one more part.
bool isNetworkPath(std::string_view p) { return p.starts_with("\\\\") && splitAtBackslashes(p.substr(2)).size() >= 3; }

// Empty parts pass, because the leading backslashes of a network path and a closing backslash both
// produce them.
bool hasRefusedPart(std::string_view p) {
    for (std::string_view part : splitAtBackslashes(p)) {
        if (part == "." || part == "..") return true;
        if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return true;
    }
    return false;
}

}  // namespace

std::string normalizeInstallPath(std::string_view path) {
    std::string p = backslashes(path);
    // The length 4 is given because the list begins with a null character, which would otherwise
    // end it at once.
    if (p.find_first_of(std::string_view("\0\r\n\"", 4)) != std::string::npos) return {};
    if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) return {};
    if (!isDrivePath(p) && !isNetworkPath(p)) return {};
    if (hasRefusedPart(p)) return {};
    return withoutTrailingBackslashes(lowerText(p));
}

bool startupInstallIdentity(std::string_view exePath, std::string_view installDir, std::string_view installLocation,
                            std::string_view uninstallCommand) {
    std::string exe = normalizeInstallPath(exePath);
    auto slash = exe.rfind('\\');
    // A refused path is empty text without a backslash and stops here. So folder is never empty,
    // and a refused installDir or installLocation cannot match it.
    if (slash == std::string::npos || exe.substr(slash + 1) != "pellora.exe") return false;
    std::string folder = exe.substr(0, slash);
    if (normalizeInstallPath(installDir) != folder) return false;
    if (normalizeInstallPath(installLocation) != folder) return false;
    // The command must be quoted and written with backslashes; only its case may differ.
    std::string expected = "\"" + withoutTrailingBackslashes(backslashes(installDir)) + "\\Uninstall Pellora.exe\"";
    return lowerText(uninstallCommand) == lowerText(expected);
}
