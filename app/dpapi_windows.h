#pragma once
#include <string>
#include <string_view>

#include "result.h"

// Windows data protection with the program's description and entropy. User scope can be
// read back only by the same user; machine scope by any user of this computer.
result<std::string> dpapiProtect(std::string_view plain, bool machineScope);
result<std::string> dpapiUnprotect(std::string_view blob);

// The page's small per-user store of protected values, one file per allowed key.
class secureStore {
public:
    secureStore() = default;
    explicit secureStore(std::string dir) : dir_(std::move(dir)) {}

    // The stored text; empty when nothing usable is stored (an unreadable or foreign
    // file is deleted). An error only for a key that is not allowed.
    result<std::string> Get(std::string_view key) const;
    status Set(std::string_view key, std::string_view value) const;
    // A missing file counts as deleted.
    status Delete(std::string_view key) const;

    const std::string& dir() const { return dir_; }

private:
    result<std::string> fileOf(std::string_view key) const;
    std::string dir_;
};

// The largest value the store keeps, in bytes of UTF-8.
inline constexpr std::size_t maxSecureValue = 8192;

// ProgramData\Tallwyn\Pellora<suffix>\apikey.bin
std::string apiKeyPath();

// Stores the trimmed key for this computer, protected in machine scope.
status provisionAPIKey(std::string_view key);
