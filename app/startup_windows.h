#pragma once
// Start on Windows sign-in: the per-user Run entry, the "StartOnLogin" choice, and the
// check that this copy is the installed one.
#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "result.h"
#include "win32_windows.h"

struct startupSetting {
    bool enabled = false;
    bool available = false;

    bool operator==(const startupSetting&) const = default;
};

// Registry keys and string values: regKey and readRegistryString (win32_windows.h).

// The registry places of start on sign-in for one build environment (under
// HKEY_CURRENT_USER). Tests replace single steps to reach the failure paths.
class startupRegistry {
public:
    explicit startupRegistry(std::string environmentSuffix);
    virtual ~startupRegistry() = default;

    std::string runKey() const { return "Software\\Microsoft\\Windows\\CurrentVersion\\Run"; }
    std::string runValue() const { return "Tallwyn.Pellora" + suffix_; }
    std::string appKey() const { return "Software\\Tallwyn\\Pellora" + suffix_; }
    std::string readerKey() const { return appKey() + "\\Reader"; }
    std::string uninstallKey() const { return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TallwynPellora" + suffix_; }

    // Whether the running executable is the installed copy.
    virtual bool installed();
    virtual result<std::string> executablePath();
    virtual LSTATUS writeRunValue(HKEY run, const std::string& command);
    virtual LSTATUS deleteRunValue(HKEY run);
    virtual LSTATUS writeStartOnLogin(HKEY reader, DWORD value);

private:
    std::string suffix_;
};

startupSetting startupState(startupRegistry& reg);
startupSetting setStartup(startupRegistry& reg, bool on);
// For this build, on the running executable.
startupSetting startupState();
startupSetting setStartup(bool on);

// Whether the executable at exePath is the copy the installer recorded for this build.
bool installedCopy(const std::string& exePath, const std::string& environmentSuffix);
// Whether the running executable is the installed copy.
bool installedReader();
// The path with links resolved, in plain drive or network form.
result<std::string> resolveLinks(const std::string& path);
