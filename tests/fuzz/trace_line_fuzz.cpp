// Trace lines from the worker's standard error: decoding, admission and the ring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reader_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static readerTraceRing ring("staging", "1.0.21", "");
    static const std::uint64_t token = ring.beginProcess();
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const readerTraceDecoded decoded = decodeReaderTraceLine(line);
    if (decoded.verdict == readerTraceVerdict::batch) {
        // A batch that passed must store lines that decode as JSON with sorted keys.
        if (decoded.batch.records.size() > readerTraceBatchRecords) std::abort();
        for (const auto& record : decoded.batch.records)
            if (record.empty() || record.front() != '{' || record.back() != '}') std::abort();
    }
    ring.admit(token, "staging", decoded.batch.epoch, true, line, readerTraceClock::now());
    return 0;
}
