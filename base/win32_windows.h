#pragma once
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// UTF-16 only at the Win32 call.
std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's text for an error code (GetLastError), trimmed.
std::string systemErrorText(DWORD code);

// The last system call's failure (GetLastError) as an error value.
std::unexpected<error> lastSystemError();

// The running program's executable, and the folder that holds it (no trailing separator).
result<std::string> programPath();
result<std::string> programFolder();

// Releases memory the system allocated with LocalAlloc.
struct localFree {
    void operator()(void* p) const { LocalFree(p); }
};

// A message box with no owner unless one is given.
int messageBox(std::string_view text, std::string_view title, UINT icon, HWND owner = nullptr);

// The call stack at this point, one "module+0xoffset" per line.
std::string stackTrace();

// Looks up an optional system function at run time (absent on older Windows and in Wine builds).
template <class F>
F systemFunction(const wchar_t* module, const char* name) {
    HMODULE m = GetModuleHandleW(module);
    if (!m) m = LoadLibraryW(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Owns a system handle and closes it with Close; null and INVALID_HANDLE_VALUE own nothing.
template <class H, auto Close>
class ownedBy {
public:
    ownedBy() = default;
    explicit ownedBy(H h) : h_(h) {}
    ownedBy(ownedBy&& o) noexcept : h_(std::exchange(o.h_, H{})) {}
    ownedBy& operator=(ownedBy&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, H{});
        }
        return *this;
    }
    ownedBy(const ownedBy&) = delete;
    ownedBy& operator=(const ownedBy&) = delete;
    ~ownedBy() { reset(); }

    H get() const { return h_; }
    // Gives up ownership.
    H release() { return std::exchange(h_, H{}); }
    // For a call that hands back a new handle: releases the current one first.
    H* receive() {
        reset();
        return &h_;
    }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (*this) Close(h_);
        h_ = H{};
    }

private:
    H h_{};
};

using ownedHandle = ownedBy<HANDLE, CloseHandle>;

// An open registry key, closed when it goes out of scope.
using regKey = ownedBy<HKEY, RegCloseKey>;

// A string value (REG_SZ or REG_EXPAND_SZ, references left as written) of a key opened with
// KEY_QUERY_VALUE and `access`; an empty value name reads the key's default value. Nothing
// when the key or the value cannot be read.
std::optional<std::string> readRegistryString(HKEY root, const std::string& keyPath, const std::string& value,
                                              REGSAM access = 0);

// Held by every launch of this program that hands handles on, from the moment those
// handles are made inheritable until they are not any more, so that no other launch of
// ours can take them in between.
std::mutex& handleInheritanceLock();
