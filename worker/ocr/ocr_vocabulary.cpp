#include "ocr_vocabulary.h"

#include <algorithm>
#include <cctype>

namespace {

// Words that mark a line as part of an eye exam: parts of the eye, what is seen and
// measured there, and the exam's own shorthand (with the chart header's DOB). Compared in
// small letters.
constexpr std::string_view eyeWords[] = {
    "ac", "acuity", "amd", "angle", "armd", "blepharitis", "c/d", "cataract",
    "cc", "cells", "choroid", "cnv", "conj", "conjunctiva", "cornea", "corneal",
    "cortical", "cup", "dilated", "disc", "disk", "dob", "drusen", "eye",
    "eyes", "flare", "fundus", "glaucoma", "heme", "injection", "iol", "iop",
    "iris", "lashes", "lens", "lid", "lids", "macula", "macular", "mgd",
    "mmhg", "myopia", "ns", "oct", "optic", "papillae", "periphery", "pinguecula",
    "presbyopia", "psc", "pseudophakia", "pupil", "pupils", "pvd", "retina", "retinal",
    "rpe", "rx", "sc", "sec", "sle", "spk", "staining", "tbut",
    "tears", "va", "vessels", "vitreous",
};

bool isLower(const std::string& s) { return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z'; }
bool isUpper(const std::string& s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; }
bool isOneOf(const std::string& s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

struct token {
    std::size_t begin = 0, end = 0;  // the symbols without brackets and trailing punctuation
};

std::vector<token> tokensOf(const std::vector<decodedSymbol>& symbols) {
    std::vector<token> out;
    for (std::size_t begin = 0; begin < symbols.size();) {
        std::size_t end = begin;
        while (end < symbols.size() && symbols[end].text != " ") ++end;
        token t{begin, end};
        while (t.end > t.begin && isOneOf(symbols[t.end - 1].text, {",", ".", ";", ":", ")", "]"})) --t.end;
        while (t.begin < t.end && isOneOf(symbols[t.begin].text, {"(", "["})) ++t.begin;
        if (t.begin < t.end) out.push_back(t);
        begin = end + 1;
    }
    return out;
}

std::string textOf(const std::vector<decodedSymbol>& symbols, token t) {
    std::string out;
    for (std::size_t i = t.begin; i < t.end; ++i) out += symbols[i].text;
    return out;
}

bool isLaterality(const std::string& text) { return text == "OD" || text == "OS" || text == "OU"; }

// An acuity ("20/40") or a grade ("2+", "1-2+").
bool isMeasure(const std::string& text) {
    if (text.size() >= 4 && text.rfind("20/", 0) == 0) return true;
    return text.size() >= 2 && text.back() == '+' && std::isdigit(static_cast<unsigned char>(text[0]));
}

bool eyeContext(const std::vector<decodedSymbol>& symbols, const std::vector<token>& tokens, std::size_t except) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (k == except) continue;
        std::string text = textOf(symbols, tokens[k]);
        if (isLaterality(text) || isMeasure(text)) return true;
        std::string small = text;
        std::transform(small.begin(), small.end(), small.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(std::begin(eyeWords), std::end(eyeWords), small) != std::end(eyeWords)) return true;
    }
    return false;
}

// A word of capitals with a zero for its O that is an eye-exam word ("I0P", "0CT").
void fixZerosOfAnEyeWord(std::vector<decodedSymbol>& symbols, token t) {
    std::string small;
    bool zero = false;
    for (std::size_t i = t.begin; i < t.end; ++i) {
        const std::string& s = symbols[i].text;
        if (s == "0")
            zero = true, small += 'o';
        else if (isUpper(s))
            small += char(std::tolower(static_cast<unsigned char>(s[0])));
        else
            return;
    }
    if (!zero || small.size() < 3 || std::find(std::begin(eyeWords), std::end(eyeWords), small) == std::end(eyeWords))
        return;
    for (std::size_t i = t.begin; i < t.end; ++i)
        if (symbols[i].text == "0") symbols[i].text = "O";
}

// The place of a laterality token after a finding: it ends the line or its clause (the
// last token, or punctuation or an acuity after it), and a word or a grade comes before.
// "os" of prose has more words after it ("the os calcis").
bool afterAFinding(const std::vector<decodedSymbol>& symbols, const std::vector<token>& tokens, std::size_t k) {
    if (k == 0) return false;
    std::string before = textOf(symbols, tokens[k - 1]);
    bool finding = std::isalpha(static_cast<unsigned char>(before.back())) || isMeasure(before);
    bool punctuationAfter = tokens[k].end < symbols.size() && symbols[tokens[k].end].text != " ";
    bool endsClause = k + 1 == tokens.size() || punctuationAfter ||
                      isMeasure(textOf(symbols, tokens[k + 1])) || textOf(symbols, tokens[k + 1]) == "-";
    return finding && endsClause;
}

bool hadAlternative(const decodedSymbol& symbol, std::string_view letter, float minimum) {
    return std::any_of(symbol.alternatives.begin(), symbol.alternatives.end(),
                       [&](const decodedSymbol::alternative& a) { return a.probability >= minimum && a.text == letter; });
}

// How the token reads as a laterality token, if it can.
enum class certainty { none, byShape, inContext };
struct reading {
    certainty how = certainty::none;
    std::string text;
};

reading lateralityOf(const decodedSymbol& first, const decodedSymbol& second) {
    constexpr float evidence = 0.02f;
    bool oShaped = isOneOf(first.text, {"O", "0"});
    bool oSmall = first.text == "o";  // not "Q": "QD" is once a day
    if (!oShaped && !oSmall) return {};
    for (std::string_view letter : {"D", "S", "U"}) {
        std::string capital(letter), small(1, char(std::tolower(letter[0])));
        // Small and capital o differ in size alone, so only "os", "ou", "od" may be words.
        if (second.text == capital) return {certainty::byShape, "O" + capital};
        if (second.text == small) return {first.text == "o" ? certainty::inContext : certainty::byShape, "O" + capital};
        bool lookalike = (letter == "D" && isOneOf(second.text, {"0", "O", "o"})) ||
                         (letter == "S" && isOneOf(second.text, {"5", "$"})) ||
                         (letter == "U" && isOneOf(second.text, {"V", "v"}));
        if (lookalike && (hadAlternative(second, capital, evidence) || hadAlternative(second, small, evidence)))
            return {certainty::inContext, "O" + capital};
    }
    return {};
}

}  // namespace

decodedLine fixEyeExamTokens(decodedLine line) {
    std::vector<decodedSymbol>& symbols = line.symbols;
    std::vector<token> tokens = tokensOf(symbols);
    std::vector<std::size_t> doubtful;
    auto set = [&](token t, const std::string& text) {
        symbols[t.begin].text = text.substr(0, 1);
        symbols[t.begin + 1].text = text.substr(1, 1);
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        token t = tokens[k];
        fixZerosOfAnEyeWord(symbols, t);
        if (t.end - t.begin != 2) continue;
        reading r = lateralityOf(symbols[t.begin], symbols[t.begin + 1]);
        if (r.how == certainty::byShape)
            set(t, r.text);
        else if (r.how == certainty::inContext)
            doubtful.push_back(k);
    }
    for (std::size_t k : doubtful)
        if (eyeContext(symbols, tokens, k) || afterAFinding(symbols, tokens, k))
            set(tokens[k], lateralityOf(symbols[tokens[k].begin], symbols[tokens[k].begin + 1]).text);
    line.text = joinedText(symbols);
    return line;
}

decodedLine fixLookalikeCase(decodedLine line) {
    std::vector<decodedSymbol>& symbols = line.symbols;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        std::string& s = symbols[i].text;
        if (!isOneOf(s, {"C", "O", "S", "U", "V", "W", "X", "Z"}) || !isLower(symbols[i - 1].text)) continue;
        bool endsWord = i + 1 == symbols.size() || symbols[i + 1].text.empty() ||
                        !std::isalnum(static_cast<unsigned char>(symbols[i + 1].text[0]));
        if (endsWord) s = std::string(1, char(std::tolower(static_cast<unsigned char>(s[0]))));
    }
    line.text = joinedText(symbols);
    return line;
}
