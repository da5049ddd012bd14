#pragma once
// Names for the chart a cue comes from. Neither carries chart text: both are keyed hashes,
// so the host can tell charts apart without learning what they show.
#include <cstdint>
#include <string>
#include <string_view>

// HMAC-SHA-256 of the message under the key, as 64 lower-case hex digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// The context of one chart of one patient in one window: the window's identity, what tells
// the patient apart in it, and the chart scope it was read in. The salt is made once per
// worker process, so identifiers do not repeat across processes. Matches the host's
// pattern "^[A-Za-z0-9._:-]{1,128}$".
std::string chartContextId(std::string_view salt, std::string_view windowId, std::string_view patientKey,
                           std::int64_t chartSerial);

// The source key of the same chart under the host's seed (64 lower-case hex digits), or
// empty when the seed is not 64 lower-case hex digits.
std::string chartSourceKey(std::string_view seed, std::string_view windowId, std::string_view patientKey);
