#include "catalog_lease.h"

#include <algorithm>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fixed-width decimal digits at text[at..at+n).
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

}  // namespace

std::int64_t readerUnixMilliseconds(readerWallTime t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::optional<readerTimestamp> parseRFC3339(std::string_view t) {
    // 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)
    auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' || t[13] != ':' ||
        t[16] != ':' || t[10] != 'T')
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    if (*day > monthDays[*month - 1] + (*month == 2 && isLeap(*year))) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t start = ++at;
        int scale = 0;
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
            if (scale++ < 9) nanos = nanos * 10 + (t[at] - '0');
        if (at == start) return std::nullopt;
        for (; scale < 9; ++scale) nanos *= 10;
    }
    std::int64_t offset = 0;
    if (at < t.size() && t[at] == 'Z') {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        auto oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
        if (!oh || !om || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = (t[at] == '-' ? -1 : 1) * (std::int64_t(*oh) * 3600 + *om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    std::int64_t seconds = daysFromCivil(*year, unsigned(*month), unsigned(*day)) * 86400 + *hour * 3600 +
                           *minute * 60 + *second - offset;
    return readerTimestamp{seconds, static_cast<std::int32_t>(nanos)};
}

namespace {

// now minus the time, in nanoseconds, clamped to well beyond the lease either way.
std::optional<std::int64_t> ageOf(std::string_view fetchedAt, readerWallTime now) {
    auto at = parseRFC3339(fetchedAt);
    if (!at) return std::nullopt;
    auto sinceEpoch = now.time_since_epoch();
    std::int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
    std::int64_t nowNanos = (sinceEpoch - std::chrono::seconds(nowSeconds)).count();
    std::int64_t seconds = std::clamp<std::int64_t>(nowSeconds - at->seconds, -86400, 86400);
    return seconds * 1'000'000'000 + (nowNanos - at->nanoseconds);
}

constexpr std::int64_t leaseNanos = std::chrono::nanoseconds(readerCatalogLease).count();

}  // namespace

bool readerFetchedAtFresh(std::string_view fetchedAt, readerWallTime now) {
    auto age = ageOf(fetchedAt, now);
    return age && *age >= 0 && *age < leaseNanos;
}

bool readerCatalogExpired(std::string_view fetchedAt, readerWallTime now) {
    auto age = ageOf(fetchedAt, now);
    return !age || *age >= leaseNanos;
}
