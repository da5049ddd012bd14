#pragma once
#include <string>
#include <string_view>

// A path in the one form the install-identity test compares: backslashes, lower case,
// no trailing backslash. Paths that could name something other than a plain folder or
// file (device prefixes, "." or ".." parts, parts ending in a full stop or blank, quotes
// and line breaks, relative paths) give the empty text.
std::string normalizeInstallPath(std::string_view path);

// True when the running executable, the recorded install folder, the uninstall entry's
// install location and its uninstall command all describe the same installed copy.
bool startupInstallIdentity(std::string_view exePath, std::string_view installDir, std::string_view installLocation,
                            std::string_view uninstallCommand);
