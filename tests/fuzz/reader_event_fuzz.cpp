// One standard-output line of the reader worker: decoding, the acceptance verdict, and
// the cue check for lines the host would act on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader.h"
#include "reader_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    readerHostView host{.buildEnvironment = "staging", .epoch = 5, .workerReady = true, .configurationReady = true};
    readerDecodedLine decoded;
    readerAcceptance verdict = acceptReaderLine(line, host, &decoded);
    if (verdict.verdict == readerVerdict::accept && decoded.message.type == "cue") {
        readerConfig config;
        config.SchemaVersion = 1;
        config.Status = "ready";
        config.Epoch = 5;
        config.PracticeID = 7;
        config.FetchedAt = "2030-04-01T10:00:00Z";
        config.EffectiveRules = {{"blepharitis", {11, 12}}};
        readerWallTime now{std::chrono::seconds(1901268060)};
        (void)validateReaderCue(false, now, config, readerCueFromEvent(decoded.message));
        (void)readerReason(decoded.message.reason);
    }
    return 0;
}
