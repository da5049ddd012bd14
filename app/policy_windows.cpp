#include "policy_windows.h"

#include <windows.h>

#include "cmdline_windows.h"
#include "environment.h"
#include "win32_windows.h"

namespace {

std::string policyKeyPath() { return "SOFTWARE\\Policies\\Tallwyn\\Pellora" + environmentSuffix(); }

}  // namespace

configSource policySource() {
    std::string path = policyKeyPath();
    configSource source{"HKLM\\" + path + "\\Config", {}};
    // A failed read becomes empty text, which configSources treats as no policy and so turns to
    // the file.
    source.Data = readRegistryString(HKEY_LOCAL_MACHINE, path, "Config", KEY_WOW64_64KEY).value_or("");
    return source;
}

std::vector<configSource> configSources() {
    configSource policy = policySource();
    if (!policy.Data.empty()) return {policy};
    return {fileSource(joinPath(programFolder().value_or("."), "config.json"))};
}
