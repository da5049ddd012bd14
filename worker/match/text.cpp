#include "text.h"

#include <algorithm>

#include "unicode_classes.h"
#include "unicode_fold.h"
#include "utf.h"

namespace {

constexpr char32_t invalid = 0xFFFD;

// One code point at text[i], advancing i; a malformed sequence gives U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; minimum = 0x10000; }
    else return invalid;
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return invalid;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    return cp;
}

bool isTokenCharacter(char32_t c) { return isUnicodeLetter(c) || isUnicodeDecimalDigit(c); }

bool isAsciiAlnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }
bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The code key of a folded token that could begin a code: letter, digit, letter or digit.
bool codeStart(std::u32string_view t) {
    return t.size() >= 3 && t[0] >= U'a' && t[0] <= U'z' && isAsciiDigit(t[1]) && isAsciiAlnum(t[2]) &&
           std::all_of(t.begin(), t.end(), isAsciiAlnum);
}

std::string upperAscii(std::u32string_view t) {
    std::string out;
    for (char32_t c : t) out += static_cast<char>(c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c);
    return out;
}

}  // namespace

std::vector<textToken> textTokens(std::string_view text) {
    std::vector<textToken> tokens;
    std::optional<textToken> current;
    bool sawLetter = false;
    bool sawLowercase = false;
    auto finish = [&] {
        if (!current) return;
        current->upperCase = sawLetter && !sawLowercase;
        tokens.push_back(std::move(*current));
        current.reset();
    };
    std::u32string folded;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t begin = i;
        char32_t original = nextCodePoint(text, i);
        folded.clear();
        appendFolded(original, folded);
        for (char32_t c : folded) {
            if (!isTokenCharacter(c)) {
                finish();
                continue;
            }
            if (!current) {
                current = textToken{{}, begin, i, false};
                sawLetter = sawLowercase = false;
            }
            current->folded += c;
            current->end = i;
        }
        if (current && current->end == i) {
            sawLetter = sawLetter || isUnicodeLetter(original);
            sawLowercase = sawLowercase || isUnicodeLowercase(original);
        }
    }
    finish();
    return tokens;
}

std::vector<std::u32string> foldedTokens(std::string_view text) {
    std::vector<std::u32string> out;
    for (auto& token : textTokens(text)) out.push_back(std::move(token.folded));
    return out;
}

std::string utf8Of(std::u32string_view text) {
    std::u16string units;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    return utf8(units);
}

std::string normalizedText(std::string_view text) {
    std::string out;
    for (const auto& token : textTokens(text)) {
        if (!out.empty()) out += ' ';
        out += utf8Of(token.folded);
    }
    return out;
}

bool typoTolerable(std::u32string_view token) {
    return token.size() >= 5 && std::all_of(token.begin(), token.end(), isUnicodeLetter);
}

bool withinOneEdit(std::u32string_view a, std::u32string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() - b.size() > 1) return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    if (i == b.size()) return true;  // equal, or one added at the end
    if (a.size() > b.size()) return a.substr(i + 1) == b.substr(i);
    if (a.substr(i + 1) == b.substr(i + 1)) return true;  // one substituted
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

std::optional<std::string> icdKey(std::string_view code) {
    std::u32string folded;
    for (char c : code) {
        if (c == '.' && folded.size() == 3) continue;
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) return std::nullopt;
        folded += static_cast<char32_t>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    }
    bool dotted = code.size() > 3 && code[3] == '.';
    if (!codeStart(folded) || folded.size() > 7 || (dotted && folded.size() == 3)) return std::nullopt;
    return upperAscii(folded);
}

std::vector<icdMention> icdMentions(std::string_view text, const std::vector<textToken>& tokens) {
    std::vector<icdMention> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i].folded;
        if (!codeStart(t) || t.size() > 7) continue;
        if (t.size() == 3 && i + 1 < tokens.size()) {
            const auto& next = tokens[i + 1];
            bool dotted = text.substr(tokens[i].end, next.begin - tokens[i].end) == ".";
            if (dotted && next.folded.size() <= 4 && std::all_of(next.folded.begin(), next.folded.end(), isAsciiAlnum)) {
                out.push_back({upperAscii(t + next.folded), i, i + 2});
                ++i;
                continue;
            }
        }
        out.push_back({upperAscii(t), i, i + 1});
    }
    return out;
}
