#include "startup_windows.h"

#include <vector>

#include "environment.h"
#include "startup_identity.h"
#include "win32_windows.h"

namespace {

regKey openKey(HKEY root, const std::string& path, REGSAM access) {
    regKey key;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, access, key.receive()) != ERROR_SUCCESS) return {};
    return key;
}

regKey createKey(HKEY root, const std::string& path) {
    regKey key;
    if (RegCreateKeyExW(root, wide(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.receive(), nullptr) != ERROR_SUCCESS)
        return {};
    return key;
}

std::optional<DWORD> readDword(HKEY key, const wchar_t* value) {
    DWORD data = 0, size = sizeof data, type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS) return std::nullopt;
    // A value of another type could also fit in four bytes, so type and size are both checked
    // before the bytes count as a number.
    if (type != REG_DWORD || size != sizeof data) return std::nullopt;
    return data;
}

// Removes the prefix GetFinalPathNameByHandleW puts before drive and network paths.
std::wstring plainPath(std::wstring p) {
    // The longer prefix is tested first because it also begins with the shorter one.
    // \\?\UNC\server\share\app becomes \\server\share\app, a form normalizeInstallPath accepts.
    if (p.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + p.substr(8);
    if (p.starts_with(LR"(\\?\)")) return p.substr(4);
    return p;
}

std::string joinFolder(const std::string& folder, const std::string& name) {
    std::string out = folder;
    while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out + "\\" + name;
}

}  // namespace

result<std::string> resolveLinks(const std::string& path) {
    // Access 0 is enough to ask for a name. Backup semantics are required to open a folder, which
    // installedCopy also passes in.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so one retry follows. A
    // result that still does not fit is a failure below.
    if (n >= out.size()) {
        out.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // Taken before CloseHandle, which may replace the thread's last error.
    DWORD err = GetLastError();
    CloseHandle(h);
    if (n == 0 || n >= out.size()) return fail(systemErrorText(err));
    out.resize(n);
    return narrow(plainPath(out));
}

bool installedCopy(const std::string& exePath, const std::string& environmentSuffix) {
    startupRegistry places(environmentSuffix);
    auto resolvedExe = resolveLinks(exePath);
    if (!resolvedExe) return false;
    auto installDir = readRegistryString(HKEY_CURRENT_USER, places.appKey(), "InstallDir");
    if (!installDir) return false;
    auto location = readRegistryString(HKEY_CURRENT_USER, places.uninstallKey(), "InstallLocation");
    auto uninstall = readRegistryString(HKEY_CURRENT_USER, places.uninstallKey(), "UninstallString");
    if (!location || !uninstall) return false;
    auto resolvedDir = resolveLinks(*installDir);
    auto resolvedLocation = resolveLinks(*location);
    if (!resolvedDir || !resolvedLocation) return false;
    // First the recorded values must agree with each other as written, so the executable path is
    // built from InstallDir. The second test ties the running file to that folder through resolved
    // paths; its uninstall command is built from resolvedDir, so only the three paths can differ
    // there.
    if (!startupInstallIdentity(joinFolder(*installDir, "Pellora.exe"), *installDir, *location, *uninstall)) return false;
    return startupInstallIdentity(*resolvedExe, *resolvedDir, *resolvedLocation,
                                  "\"" + joinFolder(*resolvedDir, "Uninstall Pellora.exe") + "\"");
}

bool installedReader() {
    auto exe = programPath();
    return exe && installedCopy(*exe, environmentSuffix());
}

startupRegistry::startupRegistry(std::string environmentSuffix) : suffix_(std::move(environmentSuffix)) {}

bool startupRegistry::installed() {
    auto exe = executablePath();
    return exe && installedCopy(*exe, suffix_);
}

result<std::string> startupRegistry::executablePath() { return programPath(); }

LSTATUS startupRegistry::writeRunValue(HKEY run, const std::string& command) {
    std::wstring data = wide(command);
    // The byte count of a REG_SZ value includes the terminating null, hence the one extra
    // character.
    return RegSetValueExW(run, wide(runValue()).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

LSTATUS startupRegistry::deleteRunValue(HKEY run) { return RegDeleteValueW(run, wide(runValue()).c_str()); }

LSTATUS startupRegistry::writeStartOnLogin(HKEY reader, DWORD value) {
    return RegSetValueExW(reader, L"StartOnLogin", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

startupSetting startupState(startupRegistry& reg) {
    if (!reg.installed()) return {false, false};
    regKey reader = openKey(HKEY_CURRENT_USER, reg.readerKey(), KEY_QUERY_VALUE);
    if (!reader) return {false, true};
    // A missing or wrongly typed value is nullopt, which is unequal to 1 and reads as off.
    return {readDword(reader.get(), L"StartOnLogin") == DWORD{1}, true};
}

startupSetting setStartup(startupRegistry& reg, bool on) {
    if (!reg.installed()) return {false, false};
    regKey run = createKey(HKEY_CURRENT_USER, reg.runKey());
    regKey reader = createKey(HKEY_CURRENT_USER, reg.readerKey());
    if (!run || !reader) return {false, true};
    if (on) {
        auto exe = reg.executablePath();
        if (!exe) return {false, true};
        if (reg.writeRunValue(run.get(), "\"" + *exe + "\" --background") != ERROR_SUCCESS) return {false, true};
        if (reg.writeStartOnLogin(reader.get(), 1) == ERROR_SUCCESS) return {true, true};
        // A start entry without the recorded choice would start the program unasked.
        reg.deleteRunValue(run.get());
        return {false, true};
    }
    // An entry that is already gone counts as removed. After any other failure the entry may still
    // start the program, so the setting is reported as on and the recorded choice stays as it was.
    if (LSTATUS deleted = reg.deleteRunValue(run.get()); deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        return {true, true};
    reg.writeStartOnLogin(reader.get(), 0);
    return {false, true};
}

startupSetting startupState() {
    startupRegistry reg(environmentSuffix());
    return startupState(reg);
}

startupSetting setStartup(bool on) {
    startupRegistry reg(environmentSuffix());
    return setStartup(reg, on);
}
