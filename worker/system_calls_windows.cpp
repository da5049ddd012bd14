#include "system_calls_windows.h"

namespace {

// The exported function `name` of the system folder's `dll`, loaded once and kept.
template <class F>
F systemFunction(const wchar_t* dll, const char* name) {
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

bool systemRandom(void* bytes, ULONG size) {
    using genRandom = LONG(WINAPI*)(void* algorithm, UCHAR* buffer, ULONG size, ULONG flags);
    constexpr ULONG systemPreferred = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    static const auto generate = systemFunction<genRandom>(L"bcrypt.dll", "BCryptGenRandom");
    return generate && generate(nullptr, static_cast<UCHAR*>(bytes), size, systemPreferred) >= 0;
}

HRESULT desktopWindowAttribute(HWND window, DWORD attribute, void* value, DWORD size) {
    using getAttribute = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
    static const auto get = systemFunction<getAttribute>(L"dwmapi.dll", "DwmGetWindowAttribute");
    return get ? get(window, attribute, value, size) : E_NOTIMPL;
}
