// Stand-in for the reader worker, Pellora.Reader.exe, built for tests only.
//
// Without a control channel it is a well-behaved worker: engine "warming", "ready",
// engine "ready"; a "configure" makes it report state "watching" under that epoch;
// "chart_reset" and "presentation" are echoed; it exits when standard input closes.
//
// With a control channel it reports what it saw and takes orders. The channel is the
// named pipe \\.\pipe\pellora-reader-test-<parent pid> (the pid from --parent-pid),
// served by the test; one line per message.
//   to the test:   hello <json: pid, args, cwd, env, inJobAtStart>
//                  stdin <hex of the raw line, without its line feed>
//                  eof                       standard input ended
//                  grandchild <pid>
//                  ok <order>                an order was carried out
//   from the test: out <hex>                 write the bytes to standard output
//                  err <hex>                 write the bytes to standard error
//                  flood <count> <hex>       write the bytes count times to standard output
//                  flood-err <count> <hex>   the same on standard error
//                  behave                    act as the well-behaved worker from now on
//                  exit <code>               end with that exit code
//                  crash                     end as a crashed process would (access violation)
//                  hang                      stop doing anything at all
//                  stop-reading              stop reading standard input
//                  close-stdout              close standard output and stay alive
//                  close-stdin               close standard input and stay alive
//                  ignore-eof                stay alive when standard input closes
//                  grandchild                start a sleeping child that inherits nothing
//                  bg <order>                carry out the order on a thread of its own
// Run as "Pellora.Reader.exe --sleep" it only sleeps (the grandchild).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Asked before the C runtime starts (see standinEntry), so the answer shows whether the
// host placed the process in its job before letting it run.
BOOL inJobAtFirstInstruction = FALSE;
BOOL inJobQueryWorked = FALSE;

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    return out;
}

std::mutex stdoutMu;
HANDLE stdoutHandle = INVALID_HANDLE_VALUE;
std::atomic<bool> behaving{false};
std::atomic<bool> ignoreEof{false};
std::atomic<bool> readingStops{false};
std::atomic<long long> epoch{0};

bool writeAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

void emit(const std::string& bytes) {
    std::lock_guard lock(stdoutMu);
    if (stdoutHandle != INVALID_HANDLE_VALUE) writeAll(stdoutHandle, bytes);
}

void emitEvent(nlohmann::json event) {
    event["schemaVersion"] = 1;
    emit(event.dump() + "\n");
}

// The control channel; absent when the test serves none.
class control {
public:
    bool open(const std::wstring& parentPid) {
        std::wstring name = L"\\\\.\\pipe\\pellora-reader-test-" + parentPid;
        pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return pipe_ != INVALID_HANDLE_VALUE;
    }
    bool present() const { return pipe_ != INVALID_HANDLE_VALUE; }
    void send(const std::string& line) {
        if (!present()) return;
        std::lock_guard lock(mu_);
        writeAll(pipe_, line + "\n");
    }
    std::optional<std::string> nextOrder() {
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            char buf[65536];
            DWORD n = 0;
            if (!ReadFile(pipe_, buf, sizeof buf, &n, nullptr) || n == 0) return std::nullopt;
            pending_.append(buf, n);
        }
    }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::mutex mu_;
    std::string pending_;
};

control channel;

void greet() {
    emitEvent({{"type", "engine"}, {"status", "warming"}});
    emitEvent({{"type", "ready"}});
    emitEvent({{"type", "engine"}, {"status", "ready"}});
}

// The well-behaved worker's answer to one command.
void answer(const std::string& line) {
    auto command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object() || !command.contains("type") || !command["type"].is_string()) return;
    std::string type = command["type"];
    if (type == "configure" && command["epoch"].is_number_integer()) {
        epoch = command["epoch"].get<long long>();
        emitEvent({{"type", "state"}, {"epoch", epoch.load()}, {"status", "watching"}, {"reason", "none"}});
    } else if (type == "revoke" && command["epoch"].is_number_integer()) {
        epoch = command["epoch"].get<long long>();
    } else if (type == "chart_reset") {
        emitEvent({{"type", "chart_reset"}, {"epoch", command["epoch"]}, {"serial", command["serial"]}});
    } else if (type == "presentation") {
        emitEvent({{"type", "presentation"}, {"epoch", epoch.load()}, {"serial", command["serial"]}, {"held", command["held"]}});
    }
}

void readCommands() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buf[65536];
    for (;;) {
        while (readingStops) Sleep(INFINITE);
        DWORD n = 0;
        if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) break;
        // A read that was waiting when the order came is left unhandled too.
        while (readingStops) Sleep(INFINITE);
        pending.append(buf, n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            channel.send("stdin " + hex(line));
            if (behaving) answer(line);
        }
    }
    channel.send("eof");
    if (!ignoreEof) ExitProcess(0);
    Sleep(INFINITE);
}

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

void startGrandchild() {
    std::wstring command = L"\"" + ownPath() + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        channel.send("grandchild 0");
        return;
    }
    channel.send("grandchild " + std::to_string(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void writeRepeated(HANDLE h, const std::string& countText, const std::string& bytes) {
    long long count = std::atoll(countText.c_str());
    std::string block;
    for (long long done = 0; done < count;) {
        block.clear();
        for (; done < count && block.size() < (1 << 20); ++done) block += bytes;
        if (h == stdoutHandle) {
            std::lock_guard lock(stdoutMu);
            if (!writeAll(h, block)) return;
        } else if (!writeAll(h, block)) {
            return;
        }
    }
}

void obey(const std::string& order) {
    auto space = order.find(' ');
    std::string verb = order.substr(0, space);
    std::string rest = space == std::string::npos ? "" : order.substr(space + 1);
    auto space2 = rest.find(' ');
    if (verb == "bg") {
        std::thread([rest] { obey(rest); }).detach();
        return;
    }
    if (verb == "out") {
        emit(unhex(rest));
    } else if (verb == "err") {
        writeAll(GetStdHandle(STD_ERROR_HANDLE), unhex(rest));
    } else if (verb == "flood") {
        writeRepeated(stdoutHandle, rest.substr(0, space2), unhex(rest.substr(space2 + 1)));
    } else if (verb == "flood-err") {
        writeRepeated(GetStdHandle(STD_ERROR_HANDLE), rest.substr(0, space2), unhex(rest.substr(space2 + 1)));
    } else if (verb == "behave") {
        behaving = true;
        greet();
    } else if (verb == "exit") {
        ExitProcess(static_cast<UINT>(std::atoi(rest.c_str())));
    } else if (verb == "crash") {
        // What the host sees of a crash is the exit code; an actual fault would start
        // the system's debugger under Wine.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
    } else if (verb == "hang") {
        readingStops = true;
        std::lock_guard lock(stdoutMu);
        Sleep(INFINITE);
    } else if (verb == "stop-reading") {
        readingStops = true;
    } else if (verb == "close-stdout") {
        std::lock_guard lock(stdoutMu);
        CloseHandle(stdoutHandle);
        stdoutHandle = INVALID_HANDLE_VALUE;
    } else if (verb == "close-stdin") {
        // A read still waiting on it returns once; the reading thread then sleeps.
        readingStops = true;
        ignoreEof = true;
        CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    } else if (verb == "ignore-eof") {
        ignoreEof = true;
    } else if (verb == "grandchild") {
        startGrandchild();
    }
    channel.send("ok " + verb);
}

nlohmann::json launchReport(int argc, wchar_t** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    nlohmann::json env = nlohmann::json::array();
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p));
        FreeEnvironmentStringsW(block);
    }
    return {{"pid", GetCurrentProcessId()},
            {"args", args},
            {"cwd", narrow(cwd)},
            {"env", env},
            {"inJobAtStart", inJobAtFirstInstruction != FALSE},
            {"inJobQueryWorked", inJobQueryWorked != FALSE}};
}

const wchar_t* argumentAfter(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], name) == 0) return argv[i + 1];
    }
    return nullptr;
}

}  // namespace

extern "C" int mainCRTStartup();

// The program's entry point: asks about the job before anything of the program runs.
extern "C" int standinEntry() {
    inJobQueryWorked = IsProcessInJob(GetCurrentProcess(), nullptr, &inJobAtFirstInstruction);
    return mainCRTStartup();
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && wcscmp(argv[1], L"--sleep") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    stdoutHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    const wchar_t* parent = argumentAfter(argc, argv, L"--parent-pid");
    if (!parent || !channel.open(parent)) {
        behaving = true;
        greet();
        readCommands();
        return 0;
    }
    channel.send("hello " + launchReport(argc, argv).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::thread(readCommands).detach();
    while (auto order = channel.nextOrder()) obey(*order);
    // The test went away: carry on as the well-behaved worker would.
    Sleep(INFINITE);
    return 0;
}
