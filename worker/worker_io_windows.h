#pragma once
// The worker's ties to its host: the command lines on standard input, the event and trace
// lines on standard output and error, and the host process itself. When any of them goes
// away the worker ends.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// Reads standard input on a task of its own, one line at a time, and signals the
// returned event when lines wait or input ended. Lines longer than the command limit are
// skipped whole; a carriage return before the line feed is dropped.
class commandInput {
public:
    commandInput();
    ~commandInput();
    commandInput(const commandInput&) = delete;
    commandInput& operator=(const commandInput&) = delete;

    HANDLE signal() const { return signal_; }
    // The next waiting line, if any.
    std::optional<std::string> next();
    // Standard input ended (closed by the host, or a read failed).
    bool ended();

private:
    void readLoop();

    HANDLE input_;
    HANDLE signal_;
    std::mutex mu_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    HANDLE roomFree_;
    std::thread reader_;
};

// Writes one whole line to standard output or error in one write. False when the host's
// end is gone.
bool writeEventLine(std::string_view line);
bool writeTraceLine(std::string_view line);

// The host named on the command line: a handle that is signalled when it ends, or nothing
// when the id names no process or one that began at another time than `startTime`.
std::optional<HANDLE> openHostProcess(std::uint32_t pid, std::uint64_t startTime);
