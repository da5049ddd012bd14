#include "sha256.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PELLORA_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr std::array<std::uint32_t, 64> roundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> initialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

void compressPortable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t w[64];
    for (; blocks > 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef PELLORA_SHA_X86
#define PELLORA_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds with the message schedule interleaved, as the SHA
// extensions expect; `Group` runs from 0 to 15 and is unrolled at compile time.
template <int Group>
PELLORA_SHA_TARGET inline void shaRoundGroup(__m128i& abef, __m128i& cdgh, __m128i (&msg)[4], const std::uint8_t* data,
                                            __m128i byteSwap) {
    if constexpr (Group < 4)
        msg[Group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * Group)), byteSwap);
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundConstants.data() + 4 * Group));
    __m128i words = _mm_add_epi32(msg[Group % 4], k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
    if constexpr (Group >= 3 && Group < 15) {
        __m128i& next = msg[(Group + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(msg[Group % 4], msg[(Group + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, msg[Group % 4]);
    }
    words = _mm_shuffle_epi32(words, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
    if constexpr (Group >= 1 && Group < 13)
        msg[(Group + 3) % 4] = _mm_sha256msg1_epu32(msg[(Group + 3) % 4], msg[Group % 4]);
}

template <int... Groups>
PELLORA_SHA_TARGET inline void shaBlock(__m128i& abef, __m128i& cdgh, const std::uint8_t* data, __m128i byteSwap,
                                       std::integer_sequence<int, Groups...>) {
    __m128i msg[4];
    (shaRoundGroup<Groups>(abef, cdgh, msg, data, byteSwap), ...);
}

PELLORA_SHA_TARGET void compressShaExtensions(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i savedAbef = abef, savedCdgh = cdgh;
        shaBlock(abef, cdgh, data, byteSwap, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool processorHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}
#endif

}  // namespace

bool sha256EngineAvailable(sha256Engine engine) {
    if (engine == sha256Engine::portable) return true;
#ifdef PELLORA_SHA_X86
    static const bool has = processorHasShaExtensions();
    return has;
#else
    return false;
#endif
}

sha256Engine sha256FastestEngine() {
    return sha256EngineAvailable(sha256Engine::shaExtensions) ? sha256Engine::shaExtensions : sha256Engine::portable;
}

sha256Hasher::sha256Hasher() : sha256Hasher(sha256FastestEngine()) {}

sha256Hasher::sha256Hasher(sha256Engine engine)
    : engine_(sha256EngineAvailable(engine) ? engine : sha256Engine::portable) {
    reset();
}

void sha256Hasher::reset() {
    state_ = initialState;
    pendingSize_ = 0;
    totalBytes_ = 0;
}

void sha256Hasher::compress(const std::uint8_t* blocks, std::size_t count) {
#ifdef PELLORA_SHA_X86
    if (engine_ == sha256Engine::shaExtensions) {
        compressShaExtensions(state_.data(), blocks, count);
        return;
    }
#endif
    compressPortable(state_.data(), blocks, count);
}

void sha256Hasher::update(std::string_view data) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void sha256Hasher::update(std::span<const std::uint8_t> data) {
    totalBytes_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    if (pendingSize_ > 0) {
        std::size_t take = std::min(left, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        left -= take;
        if (pendingSize_ < pending_.size()) return;
        compress(pending_.data(), 1);
        pendingSize_ = 0;
    }
    if (left >= 64) {
        compress(p, left / 64);
        p += left / 64 * 64;
        left %= 64;
    }
    if (left > 0) std::memcpy(pending_.data(), p, left);
    pendingSize_ = left;
}

sha256Digest sha256Hasher::finish() {
    const std::uint64_t bits = totalBytes_ * 8;
    std::uint8_t tail[128] = {};
    std::memcpy(tail, pending_.data(), pendingSize_);
    tail[pendingSize_] = 0x80;
    const std::size_t tailSize = pendingSize_ + 9 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = std::uint8_t(bits >> (8 * i));
    compress(tail, tailSize / 64);
    sha256Digest out{};
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = std::uint8_t(state_[i] >> 24);
        out[4 * i + 1] = std::uint8_t(state_[i] >> 16);
        out[4 * i + 2] = std::uint8_t(state_[i] >> 8);
        out[4 * i + 3] = std::uint8_t(state_[i]);
    }
    reset();
    return out;
}

sha256Digest sha256(std::string_view data) {
    sha256Hasher h;
    h.update(data);
    return h.finish();
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256Hex(std::string_view data) { return hexLower(sha256(data)); }
