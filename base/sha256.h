#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4) of our own, so the portable core and the Windows build hash
// the same way without a system library.
using sha256Digest = std::array<std::uint8_t, 32>;

// How the compression function runs: plain C++ everywhere, or the x86 SHA extensions
// where the processor has them (chosen at run time).
enum class sha256Engine { portable, shaExtensions };

bool sha256EngineAvailable(sha256Engine engine);
// The fastest engine this processor supports.
sha256Engine sha256FastestEngine();

// Incremental hashing, for files read in pieces.
class sha256Hasher {
public:
    sha256Hasher();
    // The engine must be available (sha256EngineAvailable); tests compare the engines.
    explicit sha256Hasher(sha256Engine engine);

    void update(std::string_view data);
    void update(std::span<const std::uint8_t> data);
    // The digest of everything given so far; the hasher starts over afterwards.
    sha256Digest finish();

private:
    void reset();
    void compress(const std::uint8_t* blocks, std::size_t count);

    sha256Engine engine_;
    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

sha256Digest sha256(std::string_view data);

// Lower-case hexadecimal text of bytes, two digits each.
std::string hexLower(std::span<const std::uint8_t> bytes);
// The lower-case hex SHA-256 of the text, as `sha256sum` prints it.
std::string sha256Hex(std::string_view data);
