#pragma once
// The catalog's lease as the host and the worker both judge it: a configuration carries
// the RFC 3339 time its catalog was fetched, and is good for 30 minutes from then.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// Wall-clock time as the catalog lease and cue expiry measure it.
using readerWallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::chrono::minutes readerCatalogLease{30};

// An RFC 3339 date-time as seconds and nanoseconds since the Unix epoch (years 0000 to
// 9999, so the seconds always fit).
struct readerTimestamp {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
};
std::optional<readerTimestamp> parseRFC3339(std::string_view text);

// Parses, is not later than now and lies less than 30 minutes before it.
bool readerFetchedAtFresh(std::string_view fetchedAt, readerWallTime now);
// Does not parse, or lies 30 minutes or more before now (the tick's lease check; a time
// in the future does not expire there).
bool readerCatalogExpired(std::string_view fetchedAt, readerWallTime now);

std::int64_t readerUnixMilliseconds(readerWallTime t);
