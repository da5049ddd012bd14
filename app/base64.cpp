/*
 * Converts between bytes and padded base64 text. Both directions work through groups of three
 * bytes and four characters, packed into one 24-bit number, and treat the final short group
 * specially. The decoder inverts the encoder's alphabet with a table built at compile time, and it
 * reports malformed text as an error.
 */
#include "base64.h"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, including "=", map to -1. The unsigned casts here and at the
// lookup keep bytes above 127 from becoming negative indexes.
constexpr std::array<int, 256> decodeTable() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One or two bytes remain, and the missing low bits are zero. "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    if (rest) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

result<std::string> base64Decode(std::string_view text) {
    static constexpr auto table = decodeTable();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4 != 0) return fail("illegal base64 data: length");
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int pad = 0;
        // Padding counts only at the end of the last group; an "=" anywhere else reaches the table
        // and is rejected.
        if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            // Padding positions add six zero bits, so the shifts below stay the same for each
            // group: "TQ==" yields 0x4D0000, and only its top byte is written.
            if (k < 4 - pad) {
                d = table[static_cast<unsigned char>(clean[i + k])];
                if (d < 0) return fail("illegal base64 data at input byte " + std::to_string(i + k));
            }
            v = v << 6 | static_cast<unsigned>(d);
        }
        out += static_cast<char>(v >> 16 & 255);
        if (pad < 2) out += static_cast<char>(v >> 8 & 255);
        if (pad < 1) out += static_cast<char>(v & 255);
    }
    return out;
}
