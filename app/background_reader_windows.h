#pragma once
// The reader worker as a Windows process: started suspended inside a job that ends it
// with the host, and the four tasks around it (writer, standard output, standard error,
// reaper). What the lines mean is the reader host's business; this file only moves bytes
// and hands results to the main thread.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "environment.h"
#include "reader_launch.h"
#include "win32_windows.h"

// Hands work to the main thread. It may drop the work once the program is closing; the
// work is then destroyed without running.
using readerPost = std::function<void(std::function<void()>)>;

// Encoded command lines waiting for the writer task; never more than 16.
class readerCommandQueue {
public:
    static constexpr std::size_t capacity = 16;

    readerCommandQueue();
    // Queues a line without waiting; false when 16 are already waiting.
    bool push(std::string line);
    // Waits for the next line; nothing once `stop` is signalled.
    std::optional<std::string> next(HANDLE stop);
    // Lines queued and not yet taken by the writer.
    std::size_t waiting();

private:
    std::mutex mu_;
    std::deque<std::string> lines_;
    ownedHandle waiting_;  // a semaphore counting the queued lines
};

// One started worker. The main thread owns everything but the parts the tasks share:
// the queue, the signals and the fence.
struct readerProcess {
    ownedHandle job;
    ownedHandle process;
    DWORD pid = 0;
    ownedHandle input;   // standard input's write end; the writer task closes it
    ownedHandle output;  // standard output's read end; the standard-output task's
    ownedHandle errors;  // standard error's read end; the standard-error task's
    ownedHandle done;           // raised once, when the host stops this process
    ownedHandle inputClosing;   // raised when the host closes standard input
    ownedHandle errorsFinished; // raised when the standard-error task ends
    readerCommandQueue writes;
    // The verified bundle's files, held open until the last task lets this record go,
    // which is after the process has ended.
    std::shared_ptr<const void> bundle;

    std::uint64_t generation = 0;
    bool ready = false;
    std::atomic<std::int64_t> fenceEpoch{0};
    std::atomic<bool> fenceReady{false};
    std::uint64_t traceToken = 0;

    bool stopped() const { return WaitForSingleObject(done.get(), 0) == WAIT_OBJECT_0; }
    // Closes standard input (through the writer, which may be inside a write) and ends
    // every process of the job.
    void terminate();
    void raiseDone() { SetEvent(done.get()); }
};

// A pipe for one of the worker's standard streams. Neither end is inheritable: the
// child's end is made so only inside the launch that hands it on, so that no process
// started meanwhile can take it.
struct readerPipe {
    ownedHandle parent;
    ownedHandle child;
};
bool makeReaderPipe(readerPipe& pipe, bool childReads);

// A launch that failed: the diagnostic to log and what the system said.
struct readerLaunchFailure {
    std::string diagnostic;  // "READER_JOB", "READER_LAUNCH" or "READER_RESUME_FAIL"
    std::string detail;
};

// Starts the worker of the bundle folder: job, pipes, suspended process, job membership,
// resume. On failure everything made so far is closed, and a created process is ended
// and reaped.
std::expected<std::shared_ptr<readerProcess>, readerLaunchFailure> createReaderProcess(
    std::string_view bundle, std::string_view buildEnvironment, const envLookup& env);

// Whether the process with this id runs in the worker's job; nothing when that cannot be
// told (no job any more, or the process cannot be opened or asked).
std::optional<bool> readerJobOwnsProcess(const readerProcess& p, DWORD pid);

// The environment block for CreateProcessW: each entry and a NUL, then one more NUL.
std::wstring environmentBlock(const std::vector<std::string>& entries);

// The writer task: writes queued lines to standard input in one write each. A failed or
// short write ends it and posts writeFailed.
void startReaderWriter(std::shared_ptr<readerProcess> p, readerPost post, std::function<void()> writeFailed);

// The standard-error task: hands every complete line of at most 65,535 bytes to onLine,
// on its own thread, until the stream ends or the process is stopped.
void startReaderStderr(std::shared_ptr<readerProcess> p, std::function<void(std::string_view line)> onLine);

// The standard-output task: posts each line to onLine on the main thread and waits until
// it ran (or the process was stopped) before reading on. When reading ends it posts
// ended, waits for it, and then reaps the process once the standard-error task finished
// or 2 seconds passed.
void startReaderStdout(std::shared_ptr<readerProcess> p, readerPost post, std::function<void(std::string line)> onLine,
                       std::function<void()> ended);
