#pragma once
// Text as the reader compares it. A text is folded the way the page normalises catalog
// titles — compatibility decomposition, combining marks dropped, case folded — and then cut
// into tokens: the runs of Unicode letters and decimal digits. Everything else separates
// tokens. For ASCII text the tokens joined by single spaces are exactly the page's
// `normalize` (ui/js/core/reader-rules.js).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct textToken {
    std::u32string folded;  // the token's code points after folding
    std::size_t begin = 0;  // the bytes of the original text it came from
    std::size_t end = 0;
    bool upperCase = false;  // it has a letter and no lower-case letter as written
};

// The tokens of a UTF-8 text, in order. Invalid bytes separate tokens.
std::vector<textToken> textTokens(std::string_view text);
// The tokens joined by single spaces, as UTF-8.
std::string normalizedText(std::string_view text);
// The folded tokens alone.
std::vector<std::u32string> foldedTokens(std::string_view text);
std::string utf8Of(std::u32string_view text);

// True when `token` is letters only, at least five of them.
bool typoTolerable(std::u32string_view token);
// True when the two differ by at most one insertion, deletion, substitution or swap of
// two adjacent code points.
bool withinOneEdit(std::u32string_view a, std::u32string_view b);

// ICD-10 codes. A code is a letter, a digit and a letter or digit, then up to four more
// letters or digits, with or without a dot after the third character ("H35.31", "H3531",
// "E11.3", "E60"). Codes are compared by their key: upper case, dot removed.
std::optional<std::string> icdKey(std::string_view code);

struct icdMention {
    std::string key;          // "H3531"
    std::size_t firstToken;   // the tokens it covers: one, or two when written with a dot
    std::size_t endToken;
};
// The codes a text shows. A code stands as a token of its own ("H3531") or as two tokens
// joined by a single dot and nothing else ("H35.31").
std::vector<icdMention> icdMentions(std::string_view text, const std::vector<textToken>& tokens);
