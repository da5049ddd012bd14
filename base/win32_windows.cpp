#include "win32_windows.h"

#include <cstdio>
#include <vector>

#include "utf.h"

std::wstring wide(std::string_view s) {
    std::u16string u = utf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) {
    return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string systemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) text = narrow(std::wstring_view(buffer, n));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "error %lu", static_cast<unsigned long>(code));
        text = fallback;
    }
    return text;
}

std::unexpected<error> lastSystemError() { return fail(systemErrorText(GetLastError())); }

int messageBox(std::string_view text, std::string_view title, UINT icon, HWND owner) {
    return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), icon);
}

result<std::string> programPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return lastSystemError();
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        if (path.size() >= 32768) return fail("the program's path is too long");
        path.resize(path.size() * 2);
    }
}

result<std::string> programFolder() {
    auto path = programPath();
    if (!path) return path;
    auto slash = path->find_last_of("\\/");
    if (slash == std::string::npos) return fail("the program's path names no folder");
    return path->substr(0, slash);
}

std::string stackTrace() {
    void* frames[48];
    USHORT count = RtlCaptureStackBackTrace(1, 48, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH] = L"?";
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)) {
            wchar_t path[MAX_PATH];
            DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
            if (n) {
                std::wstring_view p(path, n);
                auto slash = p.find_last_of(L"\\/");
                std::wstring_view base = slash == std::wstring_view::npos ? p : p.substr(slash + 1);
                base.copy(name, MAX_PATH - 1);
                name[std::min<std::size_t>(base.size(), MAX_PATH - 1)] = 0;
            }
        }
        char line[MAX_PATH + 48];
        std::snprintf(line, sizeof line, "%s+0x%llx\n", narrow(name).c_str(),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                      reinterpret_cast<uintptr_t>(module)));
        out += line;
    }
    return out;
}

std::optional<std::string> readRegistryString(HKEY root, const std::string& keyPath, const std::string& value,
                                              REGSAM access) {
    regKey key;
    if (RegOpenKeyExW(root, wide(keyPath).c_str(), 0, KEY_QUERY_VALUE | access, key.receive()) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring name = wide(value);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(data.data(), std::min<std::size_t>(got / sizeof(wchar_t), data.size()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return narrow(text);
}

std::mutex& handleInheritanceLock() {
    static std::mutex lock;
    return lock;
}
