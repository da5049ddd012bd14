#pragma once
#include <string>
#include <string_view>

#include "result.h"

// Standard base64 alphabet with padding.
std::string base64Encode(std::string_view bytes);
// Line breaks are skipped; anything else outside the alphabet, or bad padding, is an error.
result<std::string> base64Decode(std::string_view text);
