// A reader configuration from the page, schema 2 snapshot included: validation, the
// source check, and the configure command built from an accepted text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader.h"
#include "reader_scan.h"
#include "reader_web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    readerWallTime now{std::chrono::seconds(1901268060)};  // a minute after 2030-04-01T10:00:00Z
    readerConfigResult result = validateReaderConfig(text, 4, now);
    if (result.error.empty()) {
        (void)validateReaderMatchingSource("https://auth.pellora.example", "staging", result.config);
        if (!encodeReaderCommand(readerConfigureCommand(result.config.Epoch, std::string(text), std::string(64, 'a'))))
            __builtin_trap();  // an accepted configuration must always fit its command
    }
    return 0;
}
