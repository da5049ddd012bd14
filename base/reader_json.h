#pragma once
// JSON as the reader supervision reads it: strict parsing of what the worker and the page
// send, typed reads of single values, and the compact text of a value that must pass on
// byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// One whole JSON text: exactly one value with nothing after it but JSON white space,
// valid UTF-8 (escapes included), no byte-order mark. An object that names a key twice,
// at any depth, makes the whole text invalid: a repeated key is refused rather than
// resolved, because the worker, the page and this host would otherwise each be free to
// read a different value from the same text.
std::optional<nlohmann::json> parseReaderJSON(std::string_view text);

// A JSON integer that fits a signed 64-bit number: no fraction, no exponent ("1.0" and
// "1e2" are not integers).
std::optional<std::int64_t> readerJSONInt64(const nlohmann::json& value);

// The same text without the white space between tokens; strings, numbers and key order
// stay exactly as written. The text must be valid JSON.
std::string compactReaderJSON(std::string_view validJSON);
