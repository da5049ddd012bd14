/*
 * Derives the names and per-user folders that keep builds for different environments apart on one
 * machine. The window class, mutex, model ID and product folder all end in what environmentSuffix
 * returns, so one change there moves all of them. resolveDirs takes its variable lookup and
 * environment as parameters, and the overload without arguments supplies this process and this
 * build.
 */
#include "environment.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "files.h"
#include "utf.h"

#ifdef _WIN32
#include <cwchar>
#endif

std::string environmentSuffix(std::string_view environment) {
    if (environment == "demo") return {};
    return "-" + std::string(environment);
}

std::string environmentSuffix() { return environmentSuffix(buildEnvironment); }

std::string windowClassName() { return "TallwynPelloraWindow" + environmentSuffix(); }

// The title singles out two environments only: "dev" would show plain "Pellora", although its
// other names end in "-dev".
std::string windowTitle() {
    if (buildEnvironment == "production") return "Pellora Production";
    if (buildEnvironment == "staging") return "Pellora STAGING";
    return "Pellora";
}

std::string singleInstanceMutexName() { return "Local\\Tallwyn.Pellora.SingleInstance" + environmentSuffix(); }

std::string appUserModelID() { return "Tallwyn.Pellora" + environmentSuffix(); }

std::string joinPath(std::string_view folder, std::string_view name) {
#ifdef _WIN32
    constexpr char sep = '\\';
#else
    constexpr char sep = '/';
#endif
    std::string out(folder);
    // An empty folder gets no separator, since a leading one would turn a relative name into a
    // rooted path.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += sep;
    out += name;
    return out;
}

result<appDirs> resolveDirs(const envLookup& env, std::string_view environment) {
    std::string roamingBase = env("AppData");
    if (roamingBase.empty()) return fail("%AppData% is not defined");
    std::string localBase = env("LocalAppData");
    if (localBase.empty()) return fail("%LocalAppData% is not defined");
    std::string product = "Pellora" + environmentSuffix(environment);
    appDirs dirs{joinPath(joinPath(roamingBase, "Tallwyn"), product), joinPath(joinPath(localBase, "Tallwyn"), product)};
    // create_directories reports no error for a folder that already exists, so later starts pass.
    // The first failure ends the loop and leaves the folders made so far.
    for (const std::string& folder : {dirs.Roaming, dirs.Local, joinPath(dirs.Local, "logs"), joinPath(dirs.Local, "secure")}) {
        std::error_code ec;
        std::filesystem::create_directories(fsPath(folder), ec);
        if (ec) return fail("mkdir " + folder + ": " + ec.message());
    }
    return dirs;
}

std::string processEnvironment(std::string_view name) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(reinterpret_cast<const wchar_t*>(utf16(name).c_str()));
    return v ? utf8(std::u16string_view(reinterpret_cast<const char16_t*>(v))) : std::string();
#else
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
#endif
}

result<appDirs> resolveDirs() { return resolveDirs(processEnvironment, buildEnvironment); }
