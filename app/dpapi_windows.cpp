/*
 * Encrypts small secrets with Windows data protection and keeps them in files. The per-user store
 * maps a permitted key to a file name, protects values on the way in and unprotects them on the
 * way out; the API key takes the same protection in machine scope and goes to a shared folder.
 * Both write through replaceFileAtomically, and only after encryption has succeeded, so a failed
 * encryption leaves the earlier file untouched.
 */
#include "dpapi_windows.h"

#include <windows.h>
#include <dpapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "build_settings.h"
#include "environment.h"
#include "files.h"
#include "provision_input.h"
#include "win32_windows.h"

namespace {

constexpr wchar_t protectDescription[] = L"Pellora";
constexpr std::string_view allowedKeys[] = {"auth.refreshToken"};

// The blob borrows the caller's memory, which must outlive the system call. The cast drops const
// only because DATA_BLOB has no read-only form; the inputs aren't written to.
DATA_BLOB blobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the service's output into our own memory and releases the system's buffer.
std::string takeOutput(DATA_BLOB& out) {
    std::unique_ptr<BYTE, localFree> owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::string programDataFolder() {
    PWSTR path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK && path) folder = narrow(path);
    // Freed whether or not the lookup succeeded; a null pointer is accepted.
    CoTaskMemFree(path);
    return folder.empty() ? "C:\\ProgramData" : folder;
}

}  // namespace

result<std::string> dpapiProtect(std::string_view plain, bool machineScope) {
    if (plain.empty()) return fail("empty");
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(protectEntropy);
    DATA_BLOB out{};
    // With UI forbidden, a call that would need a prompt fails instead of showing one.
    DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machineScope ? CRYPTPROTECT_LOCAL_MACHINE : 0);
    if (!CryptProtectData(&in, protectDescription, &entropy, nullptr, nullptr, flags, &out)) return lastSystemError();
    return takeOutput(out);
}

// Needs the same entropy as dpapiProtect() but no scope argument, since the protected data itself
// records its scope.
result<std::string> dpapiUnprotect(std::string_view blob) {
    if (blob.empty()) return fail("empty");
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB entropy = blobOf(protectEntropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return lastSystemError();
    return takeOutput(out);
}

// The exact match against the list comes before any path is built, so a caller can't steer the
// file name. "auth.refreshToken" becomes "auth_refreshToken.bin" in the store's folder.
result<std::string> secureStore::fileOf(std::string_view key) const {
    if (std::ranges::find(allowedKeys, key) == std::end(allowedKeys)) return fail("key not allowed");
    std::string name(key);
    std::ranges::replace(name, '.', '_');
    return joinPath(dir_, name + ".bin");
}

result<std::string> secureStore::Get(std::string_view key) const {
    auto path = fileOf(key);
    if (!path) return path;
    auto blob = readWholeFile(*path);
    // A file that can't be read gives the same empty text as a missing one, and it is not deleted
    // here.
    if (!blob) return std::string();
    auto plain = dpapiUnprotect(*blob);
    if (!plain) {
        // Another user's, another computer's or a damaged file: the page signs in again.
        std::error_code ec;
        std::filesystem::remove(fsPath(*path), ec);
        return std::string();
    }
    return plain;
}

// The limit applies to the plain text: 8192 bytes pass, 8193 are refused. An empty value fails in
// dpapiProtect(), so clearing a key takes Delete().
status secureStore::Set(std::string_view key, std::string_view value) const {
    auto path = fileOf(key);
    if (!path) return std::unexpected(path.error());
    if (value.size() > maxSecureValue) return fail("value too large");
    auto blob = dpapiProtect(value, false);
    if (!blob) return std::unexpected(blob.error());
    return replaceFileAtomically(*path, *blob);
}

status secureStore::Delete(std::string_view key) const {
    auto path = fileOf(key);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Removing a missing file leaves the error code clear, so only a real failure is reported.
    std::filesystem::remove(fsPath(*path), ec);
    if (ec) return fail("remove " + *path + ": " + ec.message());
    return {};
}

std::string apiKeyPath() {
    return joinPath(joinPath(joinPath(programDataFolder(), "Tallwyn"), "Pellora" + environmentSuffix()), "apikey.bin");
}

status provisionAPIKey(std::string_view key) {
    std::string trimmed = trimSpace(key);
    if (trimmed.empty()) return fail("empty key");
    auto blob = dpapiProtect(trimmed, true);
    if (!blob) return std::unexpected(blob.error());
    std::string path = apiKeyPath();
    std::error_code ec;
    // Folders that already exist are no error, so provisioning again simply replaces the key file.
    std::filesystem::create_directories(fsPath(path).parent_path(), ec);
    if (ec) return fail("mkdir " + pathText(fsPath(path).parent_path()) + ": " + ec.message());
    return replaceFileAtomically(path, *blob);
}
