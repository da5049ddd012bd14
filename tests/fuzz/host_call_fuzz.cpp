// Host calls posted by the page, and the decoding of their parameters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostcalls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto call = parseCall(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!call) return 0;
    // Goes one index past the end on purpose: two parameters give indexes 0, 1 and 2, and an empty
    // list still gives 0. Each index is decoded as every type, so mismatches are tried too.
    for (std::size_t i = 0; i < call->Params.size() + 1; ++i) {
        (void)param<std::string>(*call, i);
        (void)param<bool>(*call, i);
        (void)param<std::int64_t>(*call, i);
        (void)param<double>(*call, i);
        (void)param<HTTPRequest>(*call, i);
    }
    (void)compactFitFrom(*call);
    (void)compactFromMode(*call);
    return 0;
}
