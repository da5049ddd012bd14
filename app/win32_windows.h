#pragma once
#include <windows.h>

#include <string>
#include <string_view>

// UTF-16 only at the Win32 call.
std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's text for an error code (GetLastError), trimmed.
std::string systemErrorText(DWORD code);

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
