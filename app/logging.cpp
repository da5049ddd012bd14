#include "logging.h"

#include <cctype>
#include <cstdio>
#include <span>
#include <vector>

#include "files.h"

namespace {

// A tiny backtracking matcher for the three cleaning patterns: each pattern is a sequence
// of character classes with repeat counts, or a word boundary. Matching is leftmost, each
// repetition greedy, with ASCII classes only.
using charClass = bool (*)(unsigned char);

constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

struct element {
    charClass cls;  // null: a word boundary
    std::size_t min;
    std::size_t max;
    bool possessive;  // the next element can never start with a character of this class
};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWord(unsigned char c) { return isDigit(c) || isLetter(c) || c == '_'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isLocalPart(unsigned char c) { return isDigit(c) || isLetter(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool isDomain(unsigned char c) { return isDigit(c) || isLetter(c) || c == '.' || c == '-'; }
bool isAt(unsigned char c) { return c == '@'; }
bool isDot(unsigned char c) { return c == '.'; }
bool isOpenParen(unsigned char c) { return c == '('; }
bool isCloseParen(unsigned char c) { return c == ')'; }
bool isPhoneSeparator(unsigned char c) { return isSpace(c) || c == '.' || c == '-'; }
bool isDigitRunFiller(unsigned char c) { return isDigit(c) || c == ' ' || c == '-'; }

// [A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}
const element emailPattern[] = {
    {isLocalPart, 1, unbounded, true}, {isAt, 1, 1, false}, {isDomain, 1, unbounded, false},
    {isDot, 1, 1, false},              {isLetter, 2, unbounded, false},
};
// \(?\b\d{3}\)?[\s.\-]?\d{3}[\s.\-]?\d{4}\b
const element phonePattern[] = {
    {isOpenParen, 0, 1, false}, {nullptr, 0, 0, false},        {isDigit, 3, 3, false},
    {isCloseParen, 0, 1, false}, {isPhoneSeparator, 0, 1, false}, {isDigit, 3, 3, false},
    {isPhoneSeparator, 0, 1, false}, {isDigit, 4, 4, false},    {nullptr, 0, 0, false},
};
// \d[\d \-]{5,}\d
const element digitRunPattern[] = {
    {isDigit, 1, 1, false}, {isDigitRunFiller, 5, unbounded, false}, {isDigit, 1, 1, false},
};

bool boundaryAt(std::string_view s, std::size_t pos) {
    bool before = pos > 0 && isWord(static_cast<unsigned char>(s[pos - 1]));
    bool after = pos < s.size() && isWord(static_cast<unsigned char>(s[pos]));
    return before != after;
}

// Returns the end of a match of pattern[k..] starting at pos, or npos.
std::size_t matchFrom(std::span<const element> pattern, std::size_t k, std::string_view s, std::size_t pos) {
    if (k == pattern.size()) return pos;
    const element& e = pattern[k];
    if (!e.cls) return boundaryAt(s, pos) ? matchFrom(pattern, k + 1, s, pos) : std::string_view::npos;
    std::size_t run = 0;
    while (run < e.max && pos + run < s.size() && e.cls(static_cast<unsigned char>(s[pos + run]))) ++run;
    if (run < e.min) return std::string_view::npos;
    std::size_t shortest = e.possessive ? run : e.min;
    for (std::size_t len = run + 1; len-- > shortest;) {
        std::size_t end = matchFrom(pattern, k + 1, s, pos + len);
        if (end != std::string_view::npos) return end;
    }
    return std::string_view::npos;
}

std::string replaceAll(std::string_view s, std::span<const element> pattern, std::string_view replacement) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = matchFrom(pattern, 0, s, i);
        if (end != std::string_view::npos && end > i) {
            out += replacement;
            i = end;
            continue;
        }
        // With a possessive first element, every start inside its run fails the same way.
        std::size_t skip = 1;
        if (pattern[0].possessive && pattern[0].cls) {
            while (i + skip < s.size() && pattern[0].cls(static_cast<unsigned char>(s[i + skip])) &&
                   pattern[0].cls(static_cast<unsigned char>(s[i]))) {
                ++skip;
            }
        }
        out.append(s.substr(i, skip));
        i += skip;
    }
    return out;
}

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::string redact(std::string_view message) {
    std::string s = replaceAll(message, emailPattern, "[email]");
    s = replaceAll(s, phonePattern, "[phone]");
    s = replaceAll(s, digitRunPattern, "[number]");
    for (char& c : s) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    constexpr std::size_t limit = 500;
    if (s.size() > limit) {
        s.resize(limit);
        s += "\u2026";
    }
    return s;
}

std::string rfc3339Local(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    long long localSeconds = daysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400LL +
                             local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    long long offsetMinutes = (localSeconds - static_cast<long long>(when)) / 60;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = stamp;
    if (offsetMinutes == 0) return out + "Z";
    char zone[32];
    long long a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
    return out + zone;
}

std::string logLineText(std::string_view timestamp, std::string_view level, std::string_view cleanedMessage) {
    std::string upper(level);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return fmt("%s %-5s %s\n", timestamp, upper, cleanedMessage);
}

appLog::~appLog() { closeFile(); }

void appLog::closeFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

const std::string& appLog::stampFor(std::time_t now) {
    if (now != stampedAt_) {
        stamp_ = rfc3339Local(now);
        stampedAt_ = now;
    }
    return stamp_;
}

// The size of the log for the next line, or -1 when there is none at its path. Elsewhere
// the path is asked for every line, so that a log that another program (or another
// instance) rotated or removed is opened again rather than written past. Windows lets no
// one rename or remove a file that is open without delete sharing, as the log is, so there
// the open file's own size will do, which spares a look-up of the path for every line.
std::int64_t appLog::currentSize() const {
#ifdef _WIN32
    if (file_) return openFileSize(file_);
#endif
    return fileSize(path_);
}

void appLog::writeLine(std::string_view level, std::string message) {
    std::string cleaned = redact(message);
    std::lock_guard lock(mu_);
    std::string line = logLineText(stampFor(std::time(nullptr)), level, cleaned);
    std::int64_t size = currentSize();
    if (size > max_) {
        closeFile();
        (void)renameReplacing(path_, path_ + ".1");
    } else if (size < 0) {
        closeFile();
    }
    if (!file_) file_ = openForAppend(path_);
    if (!file_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) closeFile();
}

std::size_t logWriter::write(std::string_view bytes) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = bytes.size();
    while (b < e && isBlank(bytes[b])) ++b;
    while (e > b && isBlank(bytes[e - 1])) --e;
    Printf(log_, "error", "webview2: %s", bytes.substr(b, e - b));
    return bytes.size();
}
