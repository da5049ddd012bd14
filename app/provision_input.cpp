/*
 * Reads key input of limited size through the caller's reader, then trims and checks it.
 */
#include "provision_input.h"

std::string trimSpace(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

result<std::string> readProvisionKey(const byteReader& read) {
    // The extra byte reveals oversized input: 8192 bytes pass, while an 8193rd fills the buffer
    // and is refused.
    std::string input(maxProvisionInput + 1, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so reading goes on until the end or a full
    // buffer.
    while (have < input.size()) {
        auto n = read(input.data() + have, input.size() - have);
        if (!n) return fail("could not read API key input");
        if (*n == 0) break;
        have += *n;
    }
    if (have > maxProvisionInput) return fail("API key input too large");
    std::string key = trimSpace(std::string_view(input).substr(0, have));
    // The length 3 keeps the NUL in the set. Trimming came first, so "abc\r\n" passes as "abc".
    if (key.empty() || key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail("API key must be one non-empty line");
    return key;
}
