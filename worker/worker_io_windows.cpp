#include "worker_io_windows.h"

#include "protocol.h"

namespace {

constexpr std::size_t readChunk = 65536;
constexpr std::size_t linesWaitingMost = 64;

bool writeAll(HANDLE out, std::string_view text) {
    static std::mutex writeLock;
    std::lock_guard lock(writeLock);
    while (!text.empty()) {
        DWORD wrote = 0;
        if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote == 0) return false;
        text.remove_prefix(wrote);
    }
    return true;
}

}  // namespace

commandInput::commandInput()
    : input_(GetStdHandle(STD_INPUT_HANDLE)),
      signal_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      roomFree_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    reader_ = std::thread([this] { readLoop(); });
}

commandInput::~commandInput() {
    // The reading task may sit in a read that only the process's end interrupts.
    if (reader_.joinable()) reader_.detach();
}

void commandInput::readLoop() {
    std::string pending;
    bool skipping = false;  // inside a line that is over the limit
    std::string chunk(readChunk, '\0');
    for (;;) {
        DWORD got = 0;
        if (input_ == nullptr || input_ == INVALID_HANDLE_VALUE ||
            !ReadFile(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0)
            break;
        std::string_view data(chunk.data(), got);
        while (!data.empty()) {
            auto lf = data.find('\n');
            auto part = data.substr(0, lf);
            if (!skipping) {
                if (pending.size() + part.size() > workerMaxCommandBytes + 1) {
                    skipping = true;
                    pending.clear();
                } else {
                    pending.append(part);
                }
            }
            if (lf == std::string_view::npos) break;
            data.remove_prefix(lf + 1);
            if (!skipping) {
                if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                for (;;) {
                    std::unique_lock lock(mu_);
                    if (lines_.size() < linesWaitingMost) {
                        lines_.push_back(std::move(pending));
                        break;
                    }
                    lock.unlock();
                    WaitForSingleObject(roomFree_, 100);
                }
                SetEvent(signal_);
            }
            pending.clear();
            skipping = false;
        }
    }
    if (!skipping && !pending.empty() && pending.size() <= workerMaxCommandBytes) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(pending));
    }
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    SetEvent(signal_);
}

std::optional<std::string> commandInput::next() {
    std::lock_guard lock(mu_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    SetEvent(roomFree_);
    return line;
}

bool commandInput::ended() {
    std::lock_guard lock(mu_);
    return ended_ && lines_.empty();
}

bool writeEventLine(std::string_view line) { return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), line); }

bool writeTraceLine(std::string_view line) { return writeAll(GetStdHandle(STD_ERROR_HANDLE), line); }

std::optional<HANDLE> openHostProcess(std::uint32_t pid, std::uint64_t startTime) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user) ||
        ((std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime) != startTime ||
        WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        CloseHandle(process);
        return std::nullopt;
    }
    return process;
}
