// The two stream framers fed in pieces whose sizes come from the input itself; every
// line handed over must respect its stream's limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader.h"

namespace {

void frame(readerLineFramer framer, std::size_t limit, std::string_view bytes, std::uint8_t step) {
    auto check = [limit](std::string_view line) {
        if (line.size() > limit || line.find('\n') != std::string_view::npos) __builtin_trap();
        return true;
    };
    std::size_t piece = std::size_t(step % 64) + 1;
    while (!bytes.empty() && framer.feed(bytes.substr(0, piece), check)) bytes.remove_prefix(std::min(piece, bytes.size()));
    framer.finish(check);
    if (framer.bufferCapacity() > limit + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    frame(readerLineFramer::forEvents(), readerMaxEventLine - 1, bytes, data[0]);
    frame(readerLineFramer::forTraces(), readerMaxTraceLine, bytes, data[0]);
    return 0;
}
