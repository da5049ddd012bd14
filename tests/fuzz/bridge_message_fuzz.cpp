// Messages on the patient-context pipe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both calls get the same sized view, so embedded NULs and a missing terminator reach them as
    // they are.
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)parseBridgeMessage(message);
    (void)answerBridgeMessage(bridgeReadStatus::complete, message, [](std::string) {}, nullptr);
    return 0;
}
