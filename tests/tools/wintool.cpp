// Test helper run under Wine beside Pellora.exe: looks at and pokes top-level windows.
//   wintool visible <class>             prints 1 when a visible window of the class exists, else 0
//   wintool wait-window <class> <ms>    waits until a window of the class exists; exit 1 on timeout
//   wintool dialog-text <title> <ms>    waits for a dialog box with the title, prints its message
//                                       text, presses its default button; exit 1 on timeout
//   wintool post <class> <message> [<wparam> [<lparam>]]
//                                       posts a message (numbers) to the window of the class
//   wintool tray-menu <class> <key>...  opens the tray menu of the window of the class (its WM_APP+2
//                                       callback with WM_RBUTTONUP), presses the keys (virtual-key
//                                       codes) in it, and waits until the chosen command has been
//                                       handled; exit 1 on timeout
//   wintool rect <class>                prints "left top right bottom" of the window of the class
//   wintool client-rect <class>         prints "left top right bottom" of its client area on the screen
//   wintool foreground                  prints the class of the foreground window ("-" when none)
//   wintool resources <exe>             prints "version a.b.c.d" and "icons N" (images in icon group 1)
//   wintool shortcut <lnk>              prints "target <path>" and "appid <id>" (the application user
//                                       model identifier; "?" when the shell cannot read it)
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string narrowText(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

HWND waitFor(const wchar_t* cls, const wchar_t* title, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND h = FindWindowW(cls, title)) return h;
        if (GetTickCount() - start > ms) return nullptr;
        Sleep(50);
    }
}

BOOL CALLBACK collectStatic(HWND child, LPARAM lp) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0) {
        wchar_t text[4096];
        int n = GetWindowTextW(child, text, 4096);
        if (n > 0) {
            auto* out = reinterpret_cast<std::wstring*>(lp);
            if (!out->empty()) *out += L"\n";
            out->append(text, n);
        }
    }
    return TRUE;
}

#pragma pack(push, 2)
struct iconGroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

int printResources(const wchar_t* file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (size && GetFileVersionInfoW(file, 0, size, data.data()) &&
        VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) && info) {
        std::printf("version %lu.%lu.%lu.%lu\n", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                    HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
        std::printf("product %lu.%lu.%lu.%lu\n", HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                    HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
    }
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (HRSRC group = module ? FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) : nullptr) {
        auto* header = static_cast<const iconGroupHeader*>(LockResource(LoadResource(module, group)));
        if (header) std::printf("icons %u\n", header->count);
    }
    return 0;
}

// The shell link's target and its application user model identifier.
int printShortcut(const wchar_t* file) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link))))
        return 1;
    IPersistFile* persist = nullptr;
    int status = 1;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file, STGM_READ))) {
        wchar_t target[MAX_PATH] = L"";
        link->GetPath(target, MAX_PATH, nullptr, 0);
        std::printf("target %s\n", narrowText(target).c_str());
        std::wstring id = L"?";
        IPropertyStore* store = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
            const PROPERTYKEY appID{{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(store->GetValue(appID, &value)))
                id = value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"";
            PropVariantClear(&value);
            store->Release();
        }
        std::printf("appid %s\n", narrowText(id).c_str());
        status = 0;
    }
    if (persist) persist->Release();
    link->Release();
    return status;
}

bool waitGone(const wchar_t* cls, DWORD ms) {
    for (DWORD start = GetTickCount(); FindWindowW(cls, nullptr); Sleep(50))
        if (GetTickCount() - start > ms) return false;
    return true;
}

// Opens the tray menu, presses the keys in it and waits until it has closed.
bool pressInTrayMenu(HWND owner, const std::vector<WPARAM>& keys) {
    constexpr UINT trayCallback = WM_APP + 2;
    constexpr DWORD limit = 20000;
    if (!PostMessageW(owner, trayCallback, 0, WM_RBUTTONUP)) return false;
    HWND menu = waitFor(L"#32768", nullptr, limit);
    if (!menu) return false;
    // The menu's own message loop takes every key message of its thread.
    for (WPARAM key : keys) PostMessageW(menu, WM_KEYDOWN, key, 0);
    return waitGone(L"#32768", limit);
}

int trayMenu(const wchar_t* cls, int count, wchar_t** keyArgs) {
    HWND owner = FindWindowW(cls, nullptr);
    if (!owner) return 1;
    std::vector<WPARAM> keys;
    for (int i = 0; i < count; ++i) keys.push_back(static_cast<WPARAM>(_wtoi(keyArgs[i])));
    // The chosen command is posted when the menu closes; a menu opened after that is
    // handled after it, so once that one is gone the command has run.
    return pressInTrayMenu(owner, keys) && pressInTrayMenu(owner, {VK_ESCAPE}) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"foreground") {
        wchar_t cls[256] = L"-";
        if (HWND h = GetForegroundWindow()) GetClassNameW(h, cls, 256);
        std::printf("%s\n", narrowText(cls).c_str());
        return 0;
    }
    if (argc < 3) return 2;
    std::wstring cmd = argv[1];
    if (cmd == L"visible") {
        HWND h = FindWindowW(argv[2], nullptr);
        std::printf("%d\n", h && IsWindowVisible(h) ? 1 : 0);
        return 0;
    }
    if (cmd == L"wait-window" && argc >= 4) return waitFor(argv[2], nullptr, _wtoi(argv[3])) ? 0 : 1;
    if (cmd == L"tray-menu" && argc >= 4) return trayMenu(argv[2], argc - 3, argv + 3);
    if (cmd == L"dialog-text" && argc >= 4) {
        DWORD limit = static_cast<DWORD>(_wtoi(argv[3]));
        DWORD start = GetTickCount();
        HWND box = waitFor(L"#32770", argv[2], limit);
        if (!box) return 1;
        // A box found while it is still being built has no text yet and may not take the
        // button press: wait until it is shown with its text.
        std::wstring text;
        for (;;) {
            text.clear();
            EnumChildWindows(box, collectStatic, reinterpret_cast<LPARAM>(&text));
            if (!text.empty() && IsWindowVisible(box)) break;
            if (!IsWindow(box) || GetTickCount() - start > limit) return 1;
            Sleep(50);
        }
        Sleep(100);
        std::printf("%s\n", narrowText(text).c_str());
        std::fflush(stdout);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        PostMessageW(box, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == L"post" && argc >= 4) {
        HWND h = FindWindowW(argv[2], nullptr);
        WPARAM wp = argc >= 5 ? static_cast<WPARAM>(_wtoi(argv[4])) : 0;
        LPARAM lp = argc >= 6 ? static_cast<LPARAM>(_wtoi(argv[5])) : 0;
        return h && PostMessageW(h, static_cast<UINT>(_wtoi(argv[3])), wp, lp) ? 0 : 1;
    }
    if (cmd == L"rect") {
        HWND h = FindWindowW(argv[2], nullptr);
        RECT r{};
        if (!h || !GetWindowRect(h, &r)) return 1;
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
        return 0;
    }
    if (cmd == L"resources") return printResources(argv[2]);
    if (cmd == L"shortcut") return printShortcut(argv[2]);
    if (cmd == L"client-rect") {
        HWND h = FindWindowW(argv[2], nullptr);
        RECT r{};
        POINT origin{0, 0};
        if (!h || !GetClientRect(h, &r) || !ClientToScreen(h, &origin)) return 1;
        std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, origin.x + r.right, origin.y + r.bottom);
        return 0;
    }
    return 2;
}
