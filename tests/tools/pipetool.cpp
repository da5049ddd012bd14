// Test helper run under Wine: a patient-context pipe client, and a squatter on a pipe name.
//   pipetool sid                                   prints the current user's SID
//   pipetool send <pipe> <message-file> [reply-file]
//       connects (waiting up to 5 s for a free instance), writes the file's bytes as one
//       message, reads the reply until the server closes; prints it or writes reply-file;
//       exit 1 with the error on standard error when connecting or writing fails
//   pipetool hold <pipe> <ms>                      creates a pipe of that name, prints
//                                                  "holding" and keeps it for ms
//   pipetool flood <pipe> <message-file> <ms>      sends the message again and again for ms,
//       each on a new connection; prints "accepted N refused M unreachable K"
//   pipetool every <pipe> <message-file> <interval ms> <ms>
//       the same, one message every interval ms (a steady sender rather than a flood)
//   pipetool reader-control <exe>                  starts the program suspended, serves the
//       stand-in worker's control pipe \\.\pipe\pellora-reader-test-<its pid> and lets it
//       run; then passes the stand-in's lines to standard output and the orders read on
//       standard input to the stand-in (for tests outside Wine, which cannot serve a pipe);
//       ends with the program's exit code
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string narrowText(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int failWith(const char* what) {
    std::fprintf(stderr, "%s: error %lu\n", what, GetLastError());
    return 1;
}

int printSID() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failWith("token");
    char buffer[512];
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        return failWith("sid");
    }
    std::printf("%s\n", narrowText(text).c_str());
    LocalFree(text);
    CloseHandle(token);
    return 0;
}

bool readFile(const wchar_t* path, std::string& out) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}

int send(const wchar_t* pipe, const wchar_t* messageFile, const wchar_t* replyFile) {
    std::string message;
    if (!readFile(messageFile, message)) return failWith("read message file");
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        h = CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) Sleep(50);
    }
    if (h == INVALID_HANDLE_VALUE) return failWith("open pipe");
    DWORD written = 0;
    if (!WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) return failWith("write");
    std::string reply;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        BOOL ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
        reply.append(buf, n);
        if ((!ok && GetLastError() != ERROR_MORE_DATA) || (ok && n == 0)) break;
    }
    CloseHandle(h);
    if (!replyFile) {
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        return 0;
    }
    FILE* f = _wfopen(replyFile, L"wb");
    if (!f) return failWith("write reply file");
    std::fwrite(reply.data(), 1, reply.size(), f);
    std::fclose(f);
    return 0;
}

int hold(const wchar_t* pipe, DWORD ms) {
    HANDLE h = CreateNamedPipeW(pipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0,
                                nullptr);
    if (h == INVALID_HANDLE_VALUE) return failWith("create pipe");
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(ms);
    CloseHandle(h);
    return 0;
}

// One exchange without waiting for a free instance: 1 accepted, 0 refused, -1 unreachable.
int exchangeOnce(const wchar_t* pipe, const std::string& message) {
    HANDLE h = CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    char reply[256];
    bool sent = WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &n, nullptr);
    bool answered = sent && ReadFile(h, reply, sizeof reply, &n, nullptr);
    CloseHandle(h);
    if (!answered) return -1;
    return std::string(reply, n) == R"({"ok":true})" ? 1 : 0;
}

// Sends the message for ms, one exchange every interval ms (0: back to back).
int sendRepeatedly(const wchar_t* pipe, const wchar_t* messageFile, DWORD interval, DWORD ms) {
    std::string message;
    if (!readFile(messageFile, message)) return failWith("read message file");
    int counts[3] = {0, 0, 0};
    DWORD start = GetTickCount();
    for (DWORD next = start; GetTickCount() - start < ms;) {
        int outcome = exchangeOnce(pipe, message);
        ++counts[outcome + 1];
        if (interval == 0) {
            if (outcome < 0) Sleep(5);
            continue;
        }
        next += interval;
        DWORD now = GetTickCount();
        if (static_cast<LONG>(next - now) > 0) Sleep(next - now);
    }
    std::printf("accepted %d refused %d unreachable %d\n", counts[2], counts[1], counts[0]);
    return 0;
}

// One whole transfer on an overlapped pipe handle; false when the other side is gone.
bool transfer(HANDLE pipe, char* bytes, DWORD size, DWORD& moved, bool writing) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool started = writing ? WriteFile(pipe, bytes, size, nullptr, &ov) : ReadFile(pipe, bytes, size, nullptr, &ov);
    bool done = (started || GetLastError() == ERROR_IO_PENDING) && GetOverlappedResult(pipe, &ov, &moved, TRUE);
    CloseHandle(ov.hEvent);
    return done && moved > 0;
}

int readerControl(const wchar_t* exe) {
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
        return failWith("start program");
    std::wstring name = L"\\\\.\\pipe\\pellora-reader-test-" + std::to_wstring(pi.dwProcessId);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        TerminateProcess(pi.hProcess, 1);
        return failWith("create pipe");
    }
    ResumeThread(pi.hThread);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD unused = 0;
    if (!ConnectNamedPipe(pipe, &ov) && GetLastError() == ERROR_IO_PENDING) GetOverlappedResult(pipe, &ov, &unused, TRUE);
    std::thread([pipe] {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buf[65536];
        DWORD n = 0, written = 0;
        while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0 && transfer(pipe, buf, n, written, true)) {}
    }).detach();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buf[65536];
    DWORD n = 0, written = 0;
    while (transfer(pipe, buf, sizeof buf, n, false) && WriteFile(out, buf, n, &written, nullptr)) {}
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring cmd = argv[1];
    if (cmd == L"sid") return printSID();
    if (cmd == L"send" && argc >= 4) return send(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
    if (cmd == L"flood" && argc >= 5) return sendRepeatedly(argv[2], argv[3], 0, static_cast<DWORD>(_wtoi(argv[4])));
    if (cmd == L"every" && argc >= 6)
        return sendRepeatedly(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])), static_cast<DWORD>(_wtoi(argv[5])));
    if (cmd == L"reader-control" && argc >= 3) return readerControl(argv[2]);
    if (cmd == L"hold" && argc >= 4) return hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    return 2;
}
