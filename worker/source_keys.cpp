#include "source_keys.h"

#include <algorithm>
#include <array>

#include "sha256.h"

namespace {

constexpr std::size_t blockSize = 64;

bool lowerHex64(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Fields joined so that no two different field lists give the same message.
std::string framed(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto field : fields) {
        out += std::to_string(field.size());
        out += ':';
        out += field;
    }
    return out;
}

}  // namespace

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    std::array<std::uint8_t, blockSize> block{};
    if (key.size() > blockSize) {
        auto digest = sha256(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::string inner(blockSize, '\0'), outer(blockSize, '\0');
    for (std::size_t i = 0; i < blockSize; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    sha256Hasher hasher;
    hasher.update(inner);
    hasher.update(message);
    auto innerDigest = hasher.finish();
    hasher.update(outer);
    hasher.update(std::span<const std::uint8_t>(innerDigest));
    return hexLower(hasher.finish());
}

std::string chartContextId(std::string_view salt, std::string_view windowId, std::string_view patientKey,
                           std::int64_t chartSerial) {
    std::string serial = std::to_string(chartSerial);
    return "chart:" + hmacSha256Hex(salt, framed({"context", windowId, patientKey, serial})).substr(0, 32);
}

std::string chartSourceKey(std::string_view seed, std::string_view windowId, std::string_view patientKey) {
    if (!lowerHex64(seed)) return {};
    return hmacSha256Hex(seed, framed({"source", windowId, patientKey}));
}
