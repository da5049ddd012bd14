#pragma once
#include <string>
#include <string_view>

// UTF-8 inside the program, UTF-16 at the system's calls. Invalid input becomes U+FFFD.
std::u16string utf16(std::string_view s);
std::string utf8(std::u16string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string validUTF8(std::string_view s);
