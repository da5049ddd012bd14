#pragma once
// The reader's trace recorder: trace batches from the worker's standard error are
// checked against a fixed schema, kept in a bounded ring as canonical lines, and saved on
// request as a JSON-lines file in the logs folder (staging builds only).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

using readerTraceClock = std::chrono::system_clock;

inline constexpr std::size_t readerTraceLineLimit = 61440;
inline constexpr std::size_t readerTraceBatchRecords = 200;
inline constexpr std::size_t readerTraceMostRows = 20000;
inline constexpr std::int64_t readerTraceMostBytes = 8388608;
inline constexpr std::chrono::minutes readerTraceWindow{30};
inline constexpr int readerTraceFilesKept = 10;

struct readerTraceRow {
    std::int64_t rx = 0;  // receive time, Unix milliseconds
    readerTraceClock::time_point at;
    std::shared_ptr<const std::string> line;  // {"rx":..,"e":..,"b":..,"r":{..}}; never changed once stored
};

// A batch that passed every check: its envelope and each record re-encoded canonically.
struct readerTraceBatch {
    std::int64_t epoch = 0;
    std::int64_t seq = 0;
    std::vector<std::string> records;
};

// How one standard-error line is classified before the ring's state is consulted.
enum class readerTraceVerdict { notTrace, invalid, batch };
struct readerTraceDecoded {
    readerTraceVerdict verdict = readerTraceVerdict::notTrace;
    readerTraceBatch batch;
};
// Decodes a line whose JSON `type` is "trace": the envelope (five keys exactly), the
// records and their order rules. Lines of any other type are notTrace.
readerTraceDecoded decodeReaderTraceLine(std::string_view line);

// The stored line of one record.
std::string readerTraceStoredLine(std::int64_t rx, std::int64_t epoch, std::int64_t seq, std::string_view record);

// The folder trace files go to; the file system behind it is swapped in tests.
class readerTraceFolder {
public:
    class file {
    public:
        virtual ~file() = default;
        virtual status write(std::string_view bytes) = 0;
        virtual status close() = 0;  // flushes and closes
    };
    enum class createOutcome { created, exists, failed };

    virtual ~readerTraceFolder() = default;
    // Creates the folder when it is missing.
    virtual status prepare() = 0;
    // Creates the named file new; never opens an existing one.
    virtual createOutcome createNew(const std::string& name, std::unique_ptr<file>& created) = 0;
    virtual void remove(const std::string& name) = 0;
    // Names of the regular files in the folder.
    virtual result<std::vector<std::string>> regularFiles() = 0;
};
std::unique_ptr<readerTraceFolder> diskReaderTraceFolder(std::string path);

struct readerTraceSaved {
    std::string file;
    std::int64_t records = 0;
};

struct readerTraceCounts {
    std::size_t rows = 0;
    std::int64_t size = 0;
    std::int64_t dropped = 0;
    std::int64_t invalid = 0;
};

class readerTraceRing {
public:
    readerTraceRing(std::string environment, std::string_view version, std::string_view manifestDigest);

    // A new worker process: batches of the previous one are dropped from now on, and the
    // new one may start its sequence again.
    std::uint64_t beginProcess();

    // One complete standard-error line of the worker with `token`. True when a batch was
    // stored.
    bool admit(std::uint64_t token, std::string_view environment, std::int64_t fencedEpoch, bool fencedReady,
               std::string_view line, readerTraceClock::time_point now);

    result<readerTraceSaved> save(readerTraceFolder& folder, readerTraceClock::time_point now);

    readerTraceCounts counts() const;
    std::vector<readerTraceRow> rows() const;
    // The header line a save made at `savedAt` with `records` rows would start with.
    std::string header(std::int64_t savedAtMs, std::int64_t records) const;

private:
    void evict(readerTraceClock::time_point now);
    std::string headerLocked(std::int64_t savedAtMs, std::int64_t records) const;

    const std::string environment_;
    const std::string appVersion_;
    const std::string manifest_;
    mutable std::mutex mu_;
    std::deque<readerTraceRow> rows_;
    std::int64_t size_ = 0;
    std::int64_t dropped_ = 0;
    std::int64_t invalid_ = 0;
    std::int64_t lastEpoch_ = 0;
    std::int64_t lastSeq_ = -1;
    bool saving_ = false;
    std::uint64_t token_ = 0;
};

std::unique_ptr<readerTraceRing> newReaderTraceRing(std::string environment, std::string_view version,
                                                    std::string_view manifestDigest);

// For the worker's standard-error task.
bool admitReaderTraceFromScanner(readerTraceRing* ring, std::uint64_t token, std::string_view environment,
                                 std::int64_t fencedEpoch, bool fencedReady, std::string_view line,
                                 readerTraceClock::time_point now);

// Saves the ring (absent before start-up) into the folder.
result<readerTraceSaved> saveReaderTrace(readerTraceRing* ring, readerTraceFolder& folder,
                                         readerTraceClock::time_point now);

// "trace_unavailable", "trace_save_busy" or "trace_save_failed".
std::string readerTraceErrorCode(const error& e);

// "reader-trace-YYYYMMDD-HHMMSS.jsonl" for the UTC second of `at`; index 2 to 9 adds "-N".
std::string readerTraceFileName(readerTraceClock::time_point at, int index = 1);

// Keeps the ten newest trace files (by the time in their names, then index) and the one
// just written; other files of the folder are left alone.
void pruneReaderTraceFiles(readerTraceFolder& folder, const std::string& justWritten);
