// The per-user settings file: whatever decodes must encode and decode to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto settings = decodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) return 0;
    const std::string text = encodeSettings(*settings);
    auto again = decodeSettings(text);
    if (!again || encodeSettings(*again) != text) std::abort();
    return 0;
}
