#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// Names that depend on the build environment: empty suffix in the demo build,
// otherwise "-" and the environment name.
std::string environmentSuffix(std::string_view environment);
std::string environmentSuffix();  // of this build

std::string windowClassName();
std::string windowTitle();
std::string singleInstanceMutexName();
std::string appUserModelID();

// The per-user folders: Roaming holds the settings, Local the logs, the protected store
// and the page runtime's data.
struct appDirs {
    std::string Roaming;
    std::string Local;
};

// Looks an environment variable up; empty when unset.
using envLookup = std::function<std::string(std::string_view name)>;

// A variable of this process's environment; empty when it is not set.
std::string processEnvironment(std::string_view name);

// Creates Roaming, Local, Local\logs and Local\secure (with missing parents).
result<appDirs> resolveDirs(const envLookup& env, std::string_view environment);
result<appDirs> resolveDirs();  // from the process environment, for this build

// Joins folder and name with the platform's separator.
std::string joinPath(std::string_view folder, std::string_view name);
