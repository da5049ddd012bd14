#pragma once
// The test's side of the stand-in worker's control channel (tests/tools/reader_standin.cpp):
// the pipe \\.\pipe\pellora-reader-test-<this process's id>, one instance per worker,
// and a bundle folder holding the stand-in.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "files.h"
#include "reader_windows.h"
#include "win32_windows.h"

inline std::string testExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string text = narrow(std::wstring_view(path, n));
    return text.substr(0, text.find_last_of("\\/"));
}

// Copies the test bundle built beside the tests (reader-bundle\reader) into folder.
inline void copyTestBundle(const std::string& folder) {
    std::filesystem::copy(fsPath(testExeFolder() + "\\reader-bundle\\reader"), fsPath(folder),
                          std::filesystem::copy_options::recursive);
}

// A staging reader host's settings over the test bundle copied to `bundle`, with a fixed
// random source; the caller adds the clocks, the queue and the page.
inline readerHostSettings testReaderHostSettings(const std::string& bundle) {
    readerHostSettings s;
    s.environment = "staging";
    s.version = "1.0.21";
    s.manifestDigest = readWholeFile(testExeFolder() + "\\reader-bundle\\digest.txt").value_or("").substr(0, 64);
    s.bundle = bundle;
    s.env = processEnvironment;
    s.random = [](std::span<std::uint8_t> bytes) {
        for (auto& b : bytes) b = 7;
        return true;
    };
    return s;
}

inline std::string hexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhexBytes(std::string_view text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    return out;
}

// One connected stand-in.
class standinControl {
public:
    standinControl() {
        std::wstring name = L"\\\\.\\pipe\\pellora-reader-test-" + std::to_wstring(GetCurrentProcessId());
        pipe_ = ownedHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                             65536, 65536, 0, nullptr));
        event_ = ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event_.get();
        connect_ = ov;
        if (!ConnectNamedPipe(pipe_.get(), &connect_)) {
            DWORD e = GetLastError();
            if (e == ERROR_PIPE_CONNECTED) SetEvent(event_.get());
        }
    }

    // Waits for the stand-in's hello; its report, or nothing after the time limit.
    std::optional<nlohmann::json> hello(DWORD ms = 15000) {
        if (WaitForSingleObject(event_.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
        auto line = next("hello", ms);
        if (!line) return std::nullopt;
        return nlohmann::json::parse(*line);
    }

    // The next message whose word is `kind` (earlier ones of other kinds are skipped and
    // kept in `skipped`); nothing after the time limit or when the stand-in is gone.
    std::optional<std::string> next(std::string_view kind, DWORD ms = 15000) {
        auto until = GetTickCount64() + ms;
        for (;;) {
            for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                auto space = line.find(' ');
                if (line.substr(0, space) == kind) return space == std::string::npos ? "" : line.substr(space + 1);
                skipped.push_back(line);
            }
            ULONGLONG now = GetTickCount64();
            if (now >= until || !readSome(static_cast<DWORD>(until - now))) return std::nullopt;
        }
    }

    // The next raw line the worker got on its standard input.
    std::optional<std::string> stdinLine(DWORD ms = 15000) {
        auto hex = next("stdin", ms);
        if (!hex) return std::nullopt;
        return unhexBytes(*hex);
    }

    // Sends an order and waits for its acknowledgement.
    bool order(const std::string& text, DWORD ms = 15000) {
        if (!tell(text)) return false;
        std::string verb = text.substr(0, text.find(' '));
        return next("ok", ms).value_or("") == verb;
    }
    // Sends an order without waiting (for orders that end the stand-in).
    bool tell(const std::string& text) {
        std::string line = text + "\n";
        OVERLAPPED ov{};
        ownedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ov.hEvent = done.get();
        DWORD n = 0;
        if (!WriteFile(pipe_.get(), line.data(), static_cast<DWORD>(line.size()), nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return GetOverlappedResult(pipe_.get(), &ov, &n, TRUE);
    }
    bool emit(std::string_view bytes) { return order("out " + hexBytes(bytes)); }
    bool emitLine(std::string_view text) { return emit(std::string(text) + "\n"); }
    bool emitStderr(std::string_view bytes) { return order("err " + hexBytes(bytes)); }

    std::vector<std::string> skipped;

private:
    bool readSome(DWORD ms) {
        char buf[65536];
        OVERLAPPED ov{};
        ownedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ov.hEvent = done.get();
        DWORD n = 0;
        if (!ReadFile(pipe_.get(), buf, sizeof buf, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (WaitForSingleObject(done.get(), ms) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_.get(), &ov);
                GetOverlappedResult(pipe_.get(), &ov, &n, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(pipe_.get(), &ov, &n, TRUE) || n == 0) return false;
        pending_.append(buf, n);
        return true;
    }

    ownedHandle pipe_;
    ownedHandle event_;
    OVERLAPPED connect_{};
    std::string pending_;
};

// True when the process with this id has ended (or never existed) within ms.
inline bool processGone(DWORD pid, DWORD ms) {
    ownedHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!h) return true;
    return WaitForSingleObject(h.get(), ms) == WAIT_OBJECT_0;
}
