#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// Reads up to n bytes into buffer: the number read, 0 at the end of the input, or an error.
using byteReader = std::function<result<std::size_t>(char* buffer, std::size_t n)>;

// The largest API key input accepted on standard input.
inline constexpr std::size_t maxProvisionInput = 8192;

// Reads one API key line for provisioning: at most 8192 bytes, trimmed, one non-empty line.
result<std::string> readProvisionKey(const byteReader& read);

// Removes white space from both ends.
std::string trimSpace(std::string_view text);
