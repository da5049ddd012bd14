#include "matching.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "text.h"

namespace {

using tokens32 = std::vector<std::u32string>;

tokens32 cue(std::string_view text) { return foldedTokens(text); }

std::vector<tokens32> cues(std::initializer_list<std::string_view> texts) {
    std::vector<tokens32> out;
    for (auto t : texts) out.push_back(cue(t));
    return out;
}

const std::vector<tokens32>& negationBefore() {
    static const auto list = cues({"no", "not", "never", "denies", "denied", "deny", "negative for", "neg for",
                                   "without", "w/o", "ruled out", "rule out", "r/o", "absence of", "free of"});
    return list;
}
const std::vector<tokens32>& negationAfter() {
    static const auto list = cues({"ruled out", "absent", "negative", "not seen", "not present", "not noted",
                                   "not found", "not detected", "denied", "none", "unlikely", "excluded"});
    return list;
}
const std::vector<tokens32>& negationAfterColon() {
    static const auto list = cues({"no", "neg", "nil", "denies"});
    return list;
}
// Words that make a cue right before them a phrase of change rather than a negation.
const std::vector<tokens32>& changeWords() {
    static const auto list = cues({"change", "changes", "changed", "improvement", "improved", "improving", "better",
                                   "worse", "worsening", "relief", "resolution", "new", "further", "doubt", "only",
                                   "increase", "decrease"});
    return list;
}
// Words that, right after a condition, name its removal: "cataract extraction".
const std::vector<tokens32>& procedureWords() {
    static const auto list = cues({"surgery", "extraction", "extracted", "removal", "removed", "excision", "excised",
                                   "sx"});
    return list;
}
const std::vector<tokens32>& sentenceEndWords() {
    static const auto list = cues({"but", "however", "although", "though", "except"});
    return list;
}
const std::vector<tokens32>& listWords() {
    static const auto list = cues({"or", "nor"});
    return list;
}
const std::vector<tokens32>& familyPhrases() {
    static const auto list = cues({"family history", "family hx", "fam hx", "family ocular history",
                                   "family medical history", "fhx", "fh"});
    return list;
}
const std::vector<tokens32>& relatives() {
    static const auto list = cues({"mother", "father", "mom", "dad", "sister", "brother", "sibling", "siblings",
                                   "grandmother", "grandfather", "grandma", "grandpa", "grandparent", "grandparents",
                                   "aunt", "uncle", "cousin", "parent", "parents", "daughter", "son", "maternal",
                                   "paternal", "niece", "nephew", "twin", "relative", "relatives"});
    return list;
}
const std::vector<tokens32>& relativeVerbs() {
    static const auto list = cues({"had", "has", "have", "with", "w", "diagnosed", "dx", "hx", "history"});
    return list;
}
const std::vector<tokens32>& familyHeadingWords() {
    static const auto list = cues({"relation", "relationship", "family member"});
    return list;
}

// The length of the cue of `list` that the tokens show at `at`, or 0.
std::size_t cueAt(const std::vector<textToken>& tokens, std::size_t at, const std::vector<tokens32>& list) {
    std::size_t best = 0;
    for (const auto& c : list) {
        if (c.size() <= best || at + c.size() > tokens.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < c.size() && same; ++k) same = tokens[at + k].folded == c[k];
        if (same) best = c.size();
    }
    return best;
}

bool containsCue(const std::vector<textToken>& tokens, const std::vector<tokens32>& list) {
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (cueAt(tokens, i, list)) return true;
    return false;
}

bool isFamilyHeading(std::string_view heading) {
    auto tokens = textTokens(heading);
    return containsCue(tokens, familyPhrases()) || containsCue(tokens, relatives()) ||
           containsCue(tokens, familyHeadingWords());
}

bool isFamilyCode(const std::string& key) { return key.size() >= 3 && key[0] == 'Z' && key[1] == '8' && key[2] <= '4'; }

// One chart text with what matching needs to know of each token.
struct analyzedText {
    const chartText* source = nullptr;
    std::vector<textToken> tokens;
    std::vector<int> vocabulary;  // each token's index into the chart's vocabulary
    std::vector<icdMention> codes;
    std::vector<char> negatedFrom;   // an earlier cue's reach covers the token
    std::vector<char> negatedAfter;  // a later cue of the token's part follows it
    std::vector<char> family;
    std::vector<char> procedure;  // the token names a removal
    std::size_t labelEnd = 0;  // tokens before it are the label of a "Label: value" text
};

// Where sentences and their parts begin (see matching.h).
struct textStructure {
    std::vector<std::size_t> sentence;  // per token
    std::vector<std::size_t> part;      // per token
};

textStructure structureOf(std::string_view text, const std::vector<textToken>& tokens) {
    textStructure s;
    std::size_t sentence = 0;
    std::size_t part = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) {
            auto gap = text.substr(tokens[i - 1].end, tokens[i].begin - tokens[i - 1].end);
            bool ends = gap.find_first_of(";!?\n") != std::string_view::npos ||
                        (gap.find('.') != std::string_view::npos && gap != ".") ||
                        cueAt(tokens, i, sentenceEndWords());
            if (ends) ++sentence;
            if (ends || gap.find(',') != std::string_view::npos) ++part;
        }
        s.sentence.push_back(sentence);
        s.part.push_back(part);
    }
    return s;
}

bool followedByChangeWord(const std::vector<textToken>& tokens, std::size_t end) {
    return end < tokens.size() && cueAt(tokens, end, changeWords());
}

void markNegation(std::string_view text, analyzedText& t, const textStructure& s) {
    const auto& tokens = t.tokens;
    std::size_t n = tokens.size();
    t.negatedFrom.assign(n, 0);
    t.negatedAfter.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::size_t len = cueAt(tokens, i, negationBefore()); len && !followedByChangeWord(tokens, i + len)) {
            std::size_t lastPart = s.part[i + len - 1];
            for (std::size_t j = i + len; j < n && s.sentence[j] == s.sentence[i]; ++j)
                if (cueAt(tokens, j, listWords())) lastPart = s.part[j];
            for (std::size_t j = i + len; j < n && s.part[j] <= lastPart; ++j) t.negatedFrom[j] = 1;
        }
        std::size_t after = cueAt(tokens, i, negationAfter());
        if (!after && i > 0) {
            auto gap = text.substr(tokens[i - 1].end, tokens[i].begin - tokens[i - 1].end);
            if (gap.find(':') != std::string_view::npos) after = cueAt(tokens, i, negationAfterColon());
        }
        if (after && !followedByChangeWord(tokens, i + after))
            for (std::size_t j = i; j-- > 0 && s.part[j] == s.part[i];) t.negatedAfter[j] = 1;
    }
}

struct lineSpan {
    std::size_t begin;
    std::size_t end;
};

std::vector<lineSpan> linesOf(std::string_view text) {
    std::vector<lineSpan> lines;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({begin, end});
        begin = end + 1;
    }
    return lines;
}

std::string_view trimmed(std::string_view s) {
    auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Lines after a "Family History:" heading line, up to a blank line or the next heading.
void markFamilyBlocks(std::string_view text, analyzedText& t) {
    bool inBlock = false;
    std::size_t k = 0;
    for (const auto& line : linesOf(text)) {
        auto content = trimmed(text.substr(line.begin, line.end - line.begin));
        std::size_t first = k;
        while (k < t.tokens.size() && t.tokens[k].begin < line.end) ++k;
        if (content.empty()) {
            inBlock = false;
        } else if (content.back() == ':') {
            std::vector<textToken> heading(t.tokens.begin() + first, t.tokens.begin() + k);
            inBlock = containsCue(heading, familyPhrases()) || containsCue(heading, relatives());
        } else if (inBlock) {
            for (std::size_t j = first; j < k; ++j) t.family[j] = 1;
        }
    }
}

void markFamily(std::string_view text, analyzedText& t, const textStructure& s) {
    const auto& tokens = t.tokens;
    std::size_t n = tokens.size();
    t.family.assign(n, isFamilyHeading(t.source->heading) ? 1 : 0);
    auto toSentenceEnd = [&](std::size_t from) {
        for (std::size_t j = from; j < n && s.sentence[j] == s.sentence[from]; ++j) t.family[j] = 1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (cueAt(tokens, i, familyPhrases())) {
            toSentenceEnd(i);
        } else if (std::size_t len = cueAt(tokens, i, relatives())) {
            std::size_t next = i + len;
            if (next < n && tokens[next].folded == U"s") ++next;  // "mother's"
            if (next < n && cueAt(tokens, next, relativeVerbs())) {
                toSentenceEnd(i);
            } else {
                for (std::size_t j = 0; j < n; ++j)
                    if (s.part[j] == s.part[i]) t.family[j] = 1;
            }
        }
    }
    markFamilyBlocks(text, t);
    for (const auto& code : t.codes)
        if (isFamilyCode(code.key))
            for (std::size_t j = code.firstToken; j < code.endToken; ++j) t.family[j] = 1;
}

analyzedText analyze(const chartText& source) {
    analyzedText t;
    t.source = &source;
    std::string_view text = source.text;
    t.tokens = textTokens(text);
    t.codes = icdMentions(text, t.tokens);
    auto s = structureOf(text, t.tokens);
    markNegation(text, t, s);
    markFamily(text, t, s);
    for (std::size_t i = 0; i < t.tokens.size(); ++i) t.procedure.push_back(cueAt(t.tokens, i, procedureWords()) ? 1 : 0);
    if (source.kind == sourceKind::clinicalLabeled) {
        auto colon = text.find(':');
        if (colon != std::string_view::npos)
            while (t.labelEnd < t.tokens.size() && t.tokens[t.labelEnd].end <= colon) ++t.labelEnd;
    }
    return t;
}

struct mention {
    std::size_t text;
    std::size_t first;
    std::size_t end;
};

// A term, variant or code made ready: token indexes into the compiled token table.
struct compiledTerm {
    std::vector<std::size_t> tokens;
};

struct compiledClause {
    clauseMode mode = clauseMode::phrase;
    std::string codeKey;
    std::vector<compiledTerm> terms;
    bool uppercaseLabel = false;
    std::size_t within = 0;
    std::size_t minimum = 0;
};

struct compiledDefinition {
    bool familyHistory = false;
    unsigned allowed = 0;  // bit per sourceKind
    std::vector<compiledClause> clauses;
};

unsigned bitOf(sourceKind kind) { return 1u << static_cast<unsigned>(kind); }

}  // namespace

struct compiledRules::compiled {
    std::vector<definition> definitions;
    std::vector<compiledDefinition> compiledDefinitions;
    std::vector<std::size_t> order;  // definition indexes by priority, then position
    // Distinct clause tokens; a token is tolerant when one edit may separate it from the text.
    std::vector<std::pair<std::u32string, bool>> tokens;
    std::map<std::pair<std::u32string, bool>, std::size_t> tokenIndex;

    compiledTerm compileTerm(std::string_view text, bool typoTolerance) {
        compiledTerm term;
        for (auto& token : foldedTokens(text)) {
            bool tolerant = typoTolerance && typoTolerable(token);
            auto key = std::make_pair(std::move(token), tolerant);
            auto [it, added] = tokenIndex.try_emplace(key, tokens.size());
            if (added) tokens.push_back(key);
            term.tokens.push_back(it->second);
        }
        return term;
    }

    compiledClause compileClause(const clause& c) {
        compiledClause out;
        out.mode = c.mode;
        out.uppercaseLabel = c.uppercaseDiagnosisLabel;
        out.within = static_cast<std::size_t>(std::max(c.withinTokens, 0));
        out.minimum = static_cast<std::size_t>(std::max(c.minimum, 0));
        if (c.mode == clauseMode::icdExact || c.mode == clauseMode::icdPrefix) {
            out.codeKey = icdKey(c.code).value_or("");
        } else {
            for (const auto& term : c.terms) {
                auto made = compileTerm(term, c.mode == clauseMode::phrase && c.typoTolerance);
                if (!made.tokens.empty()) out.terms.push_back(std::move(made));
            }
        }
        return out;
    }
};

namespace {

// What one chart offers the compiled rules: its analysed texts, its vocabulary and where
// each word stands, and which vocabulary words each clause token matches (found on demand).
class chartMatch {
public:
    chartMatch(const chartSnapshot& chart, const std::vector<std::pair<std::u32string, bool>>& clauseTokens)
        : clauseTokens_(clauseTokens), tokenWords_(clauseTokens.size()) {
        for (const auto& text : chart.texts) texts_.push_back(analyze(text));
        for (std::size_t t = 0; t < texts_.size(); ++t) {
            auto& text = texts_[t];
            for (std::size_t i = 0; i < text.tokens.size(); ++i) {
                auto [it, added] = vocabulary_.try_emplace(text.tokens[i].folded, words_.size());
                if (added) {
                    words_.push_back(&it->first);
                    postings_.emplace_back();
                }
                text.vocabulary.push_back(static_cast<int>(it->second));
                postings_[it->second].push_back({t, i});
            }
        }
    }

    bool matches(const compiledDefinition& d) const {
        for (const auto& c : d.clauses)
            if (clauseMatches(d, c)) return true;
        return false;
    }

private:
    struct posting {
        std::size_t text;
        std::size_t token;
    };

    const std::vector<std::pair<std::u32string, bool>>& clauseTokens_;
    std::vector<analyzedText> texts_;
    std::unordered_map<std::u32string, std::size_t> vocabulary_;
    std::vector<const std::u32string*> words_;
    std::vector<std::vector<posting>> postings_;
    mutable std::vector<std::optional<std::vector<std::size_t>>> tokenWords_;

    // The vocabulary words a clause token matches, sorted.
    const std::vector<std::size_t>& wordsOf(std::size_t clauseToken) const {
        auto& cached = tokenWords_[clauseToken];
        if (cached) return *cached;
        cached.emplace();
        const auto& [token, tolerant] = clauseTokens_[clauseToken];
        if (!tolerant) {
            if (auto it = vocabulary_.find(token); it != vocabulary_.end()) cached->push_back(it->second);
        } else {
            for (std::size_t w = 0; w < words_.size(); ++w)
                if (withinOneEdit(*words_[w], token)) cached->push_back(w);
        }
        return *cached;
    }

    bool tokenMatches(std::size_t clauseToken, int word) const {
        const auto& words = wordsOf(clauseToken);
        return std::binary_search(words.begin(), words.end(), static_cast<std::size_t>(word));
    }

    bool allowed(const compiledDefinition& d, std::size_t text) const {
        return (d.allowed & bitOf(texts_[text].source->kind)) != 0;
    }

    // A mention counts when no cue negates it, it names no removal and its family history
    // agrees with the definition.
    bool counts(const compiledDefinition& d, const mention& m) const {
        const auto& t = texts_[m.text];
        if (t.negatedFrom[m.first] || t.negatedAfter[m.end - 1]) return false;
        if (m.end < t.tokens.size() && t.procedure[m.end]) return false;
        bool family = std::any_of(t.family.begin() + static_cast<std::ptrdiff_t>(m.first),
                                  t.family.begin() + static_cast<std::ptrdiff_t>(m.end), [](char f) { return f != 0; });
        return family == d.familyHistory;
    }

    bool upperCaseLabel(const mention& m) const {
        const auto& t = texts_[m.text];
        bool place = t.source->kind == sourceKind::structuredDiagnosis ||
                     (t.source->kind == sourceKind::clinicalLabeled && m.end <= t.labelEnd);
        if (!place) return false;
        for (std::size_t i = m.first; i < m.end; ++i) {
            const auto& token = t.tokens[i];
            bool digitsOnly = std::all_of(token.folded.begin(), token.folded.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
            if (!token.upperCase && !digitsOnly) return false;
        }
        return true;
    }

    // Every occurrence of a term in the texts the definition may read, in text and token order.
    std::vector<mention> occurrences(const compiledDefinition& d, const compiledTerm& term) const {
        std::vector<mention> out;
        for (std::size_t word : wordsOf(term.tokens.front())) {
            for (const auto& p : postings_[word]) {
                if (!allowed(d, p.text)) continue;
                const auto& text = texts_[p.text];
                if (p.token + term.tokens.size() > text.tokens.size()) continue;
                bool same = true;
                for (std::size_t k = 1; k < term.tokens.size() && same; ++k)
                    same = tokenMatches(term.tokens[k], text.vocabulary[p.token + k]);
                if (same) out.push_back({p.text, p.token, p.token + term.tokens.size()});
            }
        }
        std::sort(out.begin(), out.end(), [](const mention& a, const mention& b) {
            return std::tie(a.text, a.first) < std::tie(b.text, b.first);
        });
        return out;
    }

    bool clauseMatches(const compiledDefinition& d, const compiledClause& c) const {
        switch (c.mode) {
        case clauseMode::icdExact:
        case clauseMode::icdPrefix: return codeMatches(d, c);
        case clauseMode::phrase: return phraseMatches(d, c);
        case clauseMode::allTerms: return termsMatch(d, c, c.terms.size());
        case clauseMode::anyTerms: return termsMatch(d, c, c.minimum);
        }
        return false;
    }

    bool codeMatches(const compiledDefinition& d, const compiledClause& c) const {
        if (c.codeKey.empty()) return false;
        for (std::size_t t = 0; t < texts_.size(); ++t) {
            if (!allowed(d, t)) continue;
            for (const auto& code : texts_[t].codes) {
                bool same = c.mode == clauseMode::icdExact ? code.key == c.codeKey : code.key.starts_with(c.codeKey);
                if (same && counts(d, {t, code.firstToken, code.endToken})) return true;
            }
        }
        return false;
    }

    bool phraseMatches(const compiledDefinition& d, const compiledClause& c) const {
        for (const auto& variant : c.terms)
            for (const auto& m : occurrences(d, variant))
                if (counts(d, m) && (!c.uppercaseLabel || upperCaseLabel(m))) return true;
        return false;
    }

    // At least `needed` different terms within one window of c.within tokens of one text.
    bool termsMatch(const compiledDefinition& d, const compiledClause& c, std::size_t needed) const {
        if (needed == 0 || needed > c.terms.size()) return false;
        std::map<std::size_t, std::vector<std::vector<mention>>> byText;  // text → per term
        for (std::size_t k = 0; k < c.terms.size(); ++k) {
            for (const auto& m : occurrences(d, c.terms[k])) {
                if (!counts(d, m)) continue;
                auto& perTerm = byText[m.text];
                perTerm.resize(c.terms.size());
                perTerm[k].push_back(m);
            }
        }
        for (const auto& [text, perTerm] : byText)
            if (windowHolds(perTerm, needed, c.within)) return true;
        return false;
    }

    // For each occurrence taken as the window's first, every term's nearest occurrence
    // that starts no earlier ends first; the window holds when the needed-th smallest of
    // those ends lies within reach.
    static bool windowHolds(const std::vector<std::vector<mention>>& perTerm, std::size_t needed, std::size_t within) {
        std::vector<std::size_t> ends;
        for (const auto& starts : perTerm) {
            for (const auto& start : starts) {
                ends.clear();
                for (const auto& term : perTerm) {
                    std::optional<std::size_t> nearest;
                    for (const auto& m : term)
                        if (m.first >= start.first && (!nearest || m.end < *nearest)) nearest = m.end;
                    if (nearest) ends.push_back(*nearest);
                }
                if (ends.size() < needed) continue;
                std::nth_element(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(needed - 1), ends.end());
                if (ends[needed - 1] - start.first <= within) return true;
            }
        }
        return false;
    }
};

}  // namespace

compiledRules::compiledRules(std::vector<definition> definitions) : rules_(std::make_unique<compiled>()) {
    rules_->definitions = std::move(definitions);
    for (const auto& d : rules_->definitions) {
        compiledDefinition c;
        c.familyHistory = d.familyHistory;
        if (d.allowedSources) {
            for (sourceKind kind : *d.allowedSources) c.allowed |= bitOf(kind);
        } else {
            c.allowed = ~0u;
        }
        for (const auto& cl : d.clauses) c.clauses.push_back(rules_->compileClause(cl));
        std::erase_if(c.clauses, [](const compiledClause& cl) {
            return cl.mode == clauseMode::icdExact || cl.mode == clauseMode::icdPrefix ? cl.codeKey.empty() : cl.terms.empty();
        });
        rules_->compiledDefinitions.push_back(std::move(c));
    }
    rules_->order.resize(rules_->definitions.size());
    std::iota(rules_->order.begin(), rules_->order.end(), 0);
    std::stable_sort(rules_->order.begin(), rules_->order.end(), [&](std::size_t a, std::size_t b) {
        return rules_->definitions[a].priority < rules_->definitions[b].priority;
    });
}

compiledRules::~compiledRules() = default;
compiledRules::compiledRules(compiledRules&&) noexcept = default;
compiledRules& compiledRules::operator=(compiledRules&&) noexcept = default;

const std::vector<definition>& compiledRules::definitions() const { return rules_->definitions; }

std::vector<std::string> compiledRules::match(const chartSnapshot& chart) const {
    chartMatch m(chart, rules_->tokens);
    std::vector<std::string> ids;
    for (std::size_t i : rules_->order)
        if (m.matches(rules_->compiledDefinitions[i])) ids.push_back(rules_->definitions[i].id);
    return ids;
}

std::vector<std::string> matchChart(const std::vector<definition>& definitions, const chartSnapshot& chart) {
    return compiledRules(definitions).match(chart);
}
