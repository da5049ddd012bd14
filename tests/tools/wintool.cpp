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
//   wintool process <exe path>          prints the resource counts of the process running that program,
//                                       one "<name> <value> <how it was taken>" line each: handles,
//                                       private (bytes), threads, gdi, user; exit 1 when none runs
//   wintool acl <path>                  prints the owner and access list of a file or folder as SDDL
//                                       ("O:...D:..."); exit 1 when it cannot be read
//   wintool user-sid                    prints the SID of the user it runs as
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <psapi.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <memory>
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

// ---- resource counts of another process ----
// Wine 8 answers GetProcessHandleCount and PrivateUsage with 0 and GetGuiResources with
// ERROR_CALL_NOT_IMPLEMENTED; each count then comes from what Wine does keep: the system's
// handle list, the committed private regions, the process's GDI handle table (PEB) and
// its windows.

struct processCount {
    unsigned long long value = 0;
    const char* how = "";
};

struct processFound {
    DWORD pid = 0;
    DWORD threads = 0;
};

processFound findProcess(const std::wstring& exePath) {
    std::unique_ptr<void, decltype(&CloseHandle)> snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), CloseHandle);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!h) continue;
        wchar_t image[MAX_PATH * 2];
        DWORD size = MAX_PATH * 2;
        bool same = QueryFullProcessImageNameW(h, 0, image, &size) && _wcsicmp(image, exePath.c_str()) == 0;
        CloseHandle(h);
        if (same) return {entry.th32ProcessID, entry.cntThreads};
    }
    return {};
}

using querySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using queryProcessInformation = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

template <typename F>
F ntdllFunction(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// SystemExtendedHandleInformation (64): every open handle of the system with its owner.
unsigned long long handlesInSystemList(DWORD pid) {
    struct entry {
        PVOID object;
        ULONG_PTR pid, handle;
        ULONG access;
        USHORT backTrace, type;
        ULONG attributes, reserved;
    };
    struct table {
        ULONG_PTR count, reserved;
        entry handles[1];
    };
    auto query = ntdllFunction<querySystemInformation>("NtQuerySystemInformation");
    std::vector<char> buffer(1 << 20);
    constexpr NTSTATUS tooSmall = static_cast<NTSTATUS>(0xC0000004);
    NTSTATUS status;
    ULONG needed = 0;
    while ((status = query(64, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) == tooSmall)
        buffer.resize(buffer.size() * 2);
    if (status != 0) return 0;
    auto* list = reinterpret_cast<const table*>(buffer.data());
    unsigned long long n = 0;
    for (ULONG_PTR i = 0; i < list->count; ++i)
        if (list->handles[i].pid == pid) ++n;
    return n;
}

processCount handleCount(HANDLE process, DWORD pid) {
    DWORD n = 0;
    if (GetProcessHandleCount(process, &n) && n > 0) return {n, "GetProcessHandleCount"};
    return {handlesInSystemList(pid), "system-handle-list"};
}

processCount privateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters) &&
        counters.PrivateUsage > 0)
        return {counters.PrivateUsage, "GetProcessMemoryInfo"};
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (char* at = nullptr; VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
         at = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    }
    return {total, "committed-private-regions"};
}

// The GDI handle table that Wine keeps in each process, as Windows once did: 65,536
// entries of 24 bytes, an entry in use having a type.
unsigned long long gdiObjectsInHandleTable(HANDLE process) {
    struct entry {
        UINT64 object;
        ULONG owner;
        USHORT unique;
        UCHAR type, flags;
        UINT64 user;
    };
    static_assert(sizeof(entry) == 24);
    constexpr size_t gdiSharedHandleTableOffset = 0xF8;  // in the 64-bit PEB
    constexpr size_t entries = 0x10000;
    PROCESS_BASIC_INFORMATION basic{};
    auto query = ntdllFunction<queryProcessInformation>("NtQueryInformationProcess");
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 || !basic.PebBaseAddress) return 0;
    void* table = nullptr;
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<char*>(basic.PebBaseAddress) + gdiSharedHandleTableOffset, &table,
                           sizeof table, &read) || !table)
        return 0;
    std::vector<entry> copy(entries);
    if (!ReadProcessMemory(process, table, copy.data(), copy.size() * sizeof(entry), &read)) return 0;
    unsigned long long n = 0;
    for (const entry& e : copy)
        if (e.type != 0) ++n;
    return n;
}

struct windowTally {
    DWORD pid;
    unsigned long long count;
};

BOOL CALLBACK tallyWindow(HWND h, LPARAM lp) {
    auto* tally = reinterpret_cast<windowTally*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner == tally->pid) ++tally->count;
    return TRUE;
}

BOOL CALLBACK tallyTopWindow(HWND h, LPARAM lp) {
    tallyWindow(h, lp);
    EnumChildWindows(h, tallyWindow, lp);
    return TRUE;
}

// The process's windows: top-level, child and message-only.
unsigned long long windowsOf(DWORD pid) {
    windowTally tally{pid, 0};
    EnumWindows(tallyTopWindow, reinterpret_cast<LPARAM>(&tally));
    for (HWND h = nullptr; (h = FindWindowExW(HWND_MESSAGE, h, nullptr, nullptr));)
        tallyTopWindow(h, reinterpret_cast<LPARAM>(&tally));
    return tally.count;
}

processCount guiObjects(HANDLE process, DWORD pid, DWORD kind) {
    if (DWORD n = GetGuiResources(process, kind)) return {n, "GetGuiResources"};
    if (kind == GR_GDIOBJECTS) return {gdiObjectsInHandleTable(process), "handle-table"};
    return {windowsOf(pid), "windows"};
}

int printProcessCounts(const std::wstring& exePath) {
    processFound found = findProcess(exePath);
    if (!found.pid) return 1;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, found.pid);
    if (!process) return 1;
    const std::pair<const char*, processCount> counts[] = {
        {"handles", handleCount(process, found.pid)},
        {"private", privateBytes(process)},
        {"threads", {found.threads, "toolhelp"}},
        {"gdi", guiObjects(process, found.pid, GR_GDIOBJECTS)},
        {"user", guiObjects(process, found.pid, GR_USEROBJECTS)},
    };
    CloseHandle(process);
    for (const auto& [name, count] : counts) std::printf("%s %llu %s\n", name, count.value, count.how);
    return 0;
}

int printAcl(const wchar_t* path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return 1;
    wchar_t* text = nullptr;
    BOOL ok = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    LocalFree(sd);
    if (!ok) return 1;
    std::printf("%s\n", narrowText(text).c_str());
    LocalFree(text);
    return 0;
}

int printUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return 1;
    std::printf("%s\n", narrowText(text).c_str());
    LocalFree(text);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"foreground") {
        wchar_t cls[256] = L"-";
        if (HWND h = GetForegroundWindow()) GetClassNameW(h, cls, 256);
        std::printf("%s\n", narrowText(cls).c_str());
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"user-sid") return printUserSid();
    if (argc < 3) return 2;
    std::wstring cmd = argv[1];
    if (cmd == L"acl") return printAcl(argv[2]);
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
    if (cmd == L"process") return printProcessCounts(argv[2]);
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
