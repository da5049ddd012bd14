// Test helper run under Wine beside Pellora.exe: looks at and pokes top-level windows.
//   wintool visible <class>             prints 1 when a visible window of the class exists, else 0
//   wintool wait-window <class> <ms>    waits until a window of the class exists; exit 1 on timeout
//   wintool dialog-text <title> <ms>    waits for a dialog box with the title, prints its message
//                                       text, presses its default button; exit 1 on timeout
//   wintool post <class> <message>      posts a message (a number) to the window of the class
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::wstring cmd = argv[1];
    if (cmd == L"visible") {
        HWND h = FindWindowW(argv[2], nullptr);
        std::printf("%d\n", h && IsWindowVisible(h) ? 1 : 0);
        return 0;
    }
    if (cmd == L"wait-window" && argc >= 4) return waitFor(argv[2], nullptr, _wtoi(argv[3])) ? 0 : 1;
    if (cmd == L"dialog-text" && argc >= 4) {
        HWND box = waitFor(L"#32770", argv[2], _wtoi(argv[3]));
        if (!box) return 1;
        std::wstring text;
        EnumChildWindows(box, collectStatic, reinterpret_cast<LPARAM>(&text));
        std::printf("%s\n", narrowText(text).c_str());
        std::fflush(stdout);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        PostMessageW(box, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == L"post" && argc >= 4) {
        HWND h = FindWindowW(argv[2], nullptr);
        return h && PostMessageW(h, static_cast<UINT>(_wtoi(argv[3])), 0, 0) ? 0 : 1;
    }
    return 2;
}
