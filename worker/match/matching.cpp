#include "matching.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "text.h"

namespace {

unsigned bitOf(sourceKind kind) { return 1u << static_cast<unsigned>(kind); }

// What one clause of one definition is made of once compiled.
struct compiledClause {
    clauseMode mode = clauseMode::phrase;
    std::string codeKey;
    // Distinct terms (indexes into the compiled terms) with how many of the clause's
    // terms each stands for: one occurrence satisfies every copy.
    std::vector<std::pair<std::size_t, std::size_t>> terms;
    std::vector<std::string> written;  // the terms as the definition writes them, per entry of `terms`
    bool uppercaseLabel = false;
    std::size_t within = 0;
    std::size_t needed = 0;
};

struct compiledDefinition {
    bool familyHistory = false;
    unsigned allowed = 0;  // bit per sourceKind
    std::vector<compiledClause> clauses;
};

// One occurrence of a term or a code in a text, and whether it counts for the definitions
// of another person's history and for all others.
struct occurrence {
    std::size_t text = 0, first = 0, end = 0;
    mentionVerdict own = mentionVerdict::counted;
    mentionVerdict family = mentionVerdict::counted;
};

bool countsFor(const occurrence& o, bool familyHistory) {
    return (familyHistory ? o.family : o.own) == mentionVerdict::counted;
}

constexpr std::uint32_t noNode = static_cast<std::uint32_t>(-1);

}  // namespace

std::string_view mentionVerdictText(mentionVerdict v) {
    switch (v) {
    case mentionVerdict::counted: return "counted";
    case mentionVerdict::negated: return "negated";
    case mentionVerdict::uncertain: return "uncertain";
    case mentionVerdict::resolved: return "resolved";
    case mentionVerdict::hypothetical: return "hypothetical";
    case mentionVerdict::procedure: return "names a removal";
    case mentionVerdict::otherPerson: return "another person's";
    case mentionVerdict::notFamily: return "not family history";
    case mentionVerdict::notUpperCaseLabel: return "not an upper-case diagnosis label";
    case mentionVerdict::sourceNotAllowed: return "source kind not allowed";
    }
    return "";
}

struct compiledRules::compiled {
    std::vector<definition> definitions;
    std::vector<compiledDefinition> compiledDefinitions;
    std::vector<std::size_t> order;  // definition indexes by priority, then position

    // Clause tokens: a token is tolerant when one edit may separate it from the text.
    std::vector<std::pair<std::u32string, bool>> tokens;
    std::unordered_map<std::u32string, std::uint32_t> exactTokens, tolerantTokens;
    // Each tolerant token and every string one deletion away from it, to the tokens.
    std::unordered_map<std::u32string, std::vector<std::uint32_t>> deletions;
    std::size_t longestTolerant = 0;

    // All terms in one trie over clause tokens: a term is the node its tokens lead to.
    std::unordered_map<std::uint64_t, std::uint32_t> edges;  // (node << 32 | token) → node
    std::vector<std::uint32_t> termOfNode{noNode};            // node → term, or noNode
    std::size_t terms = 0;
    std::size_t nodes = 1;

    std::uint32_t tokenId(std::u32string token, bool tolerant) {
        auto& index = tolerant ? tolerantTokens : exactTokens;
        auto [it, added] = index.try_emplace(token, static_cast<std::uint32_t>(tokens.size()));
        if (!added) return it->second;
        if (tolerant) {
            longestTolerant = std::max(longestTolerant, token.size());
            deletions[token].push_back(it->second);
            for (std::size_t k = 0; k < token.size(); ++k) {
                auto shorter = token.substr(0, k) + token.substr(k + 1);
                auto& list = deletions[shorter];
                if (list.empty() || list.back() != it->second) list.push_back(it->second);
            }
        }
        tokens.emplace_back(std::move(token), tolerant);
        return it->second;
    }

    // The term for the text, or noNode when it holds no token.
    std::uint32_t compileTerm(std::string_view text, bool typoTolerance) {
        std::uint32_t node = 0;
        auto folded = foldedTokens(text);
        if (folded.empty()) return noNode;
        for (auto& token : folded) {
            bool tolerant = typoTolerance && typoTolerable(token);
            std::uint64_t key = (static_cast<std::uint64_t>(node) << 32) | tokenId(std::move(token), tolerant);
            auto [it, added] = edges.try_emplace(key, static_cast<std::uint32_t>(nodes));
            if (added) {
                ++nodes;
                termOfNode.push_back(noNode);
            }
            node = it->second;
        }
        if (termOfNode[node] == noNode) termOfNode[node] = static_cast<std::uint32_t>(terms++);
        return termOfNode[node];
    }

    compiledClause compileClause(const clause& c) {
        compiledClause out;
        out.mode = c.mode;
        out.uppercaseLabel = c.uppercaseDiagnosisLabel;
        out.within = static_cast<std::size_t>(std::max(c.withinTokens, 0));
        if (c.mode == clauseMode::icdExact || c.mode == clauseMode::icdPrefix) {
            out.codeKey = icdKey(c.code).value_or("");
            return out;
        }
        std::size_t kept = 0;
        for (const auto& term : c.terms) {
            auto id = compileTerm(term, c.mode == clauseMode::phrase && c.typoTolerance);
            if (id == noNode) continue;
            ++kept;
            auto same = std::find_if(out.terms.begin(), out.terms.end(), [&](const auto& t) { return t.first == id; });
            if (same != out.terms.end()) {
                ++same->second;
            } else {
                out.terms.emplace_back(id, 1);
                out.written.push_back(term);
            }
        }
        out.needed = c.mode == clauseMode::anyTerms ? static_cast<std::size_t>(std::max(c.minimum, 0))
                                                    : c.mode == clauseMode::allTerms ? kept : 1;
        return out;
    }
};

namespace {

struct analyzedText {
    const chartText* source = nullptr;
    std::vector<textToken> tokens;
    std::vector<icdMention> codes;
    textContext context;
    std::size_t labelEnd = 0;  // tokens before it are the label of a "Label: value" text
};

analyzedText analyze(const chartText& source) {
    analyzedText t;
    t.source = &source;
    std::string_view text = source.text;
    t.tokens = textTokens(text);
    t.codes = icdMentions(text, t.tokens);
    t.context = contextOf(text, t.tokens, source.heading, t.codes);
    if (source.kind == sourceKind::clinicalLabeled) {
        auto colon = text.find(':');
        if (colon != std::string_view::npos)
            while (t.labelEnd < t.tokens.size() && t.tokens[t.labelEnd].end <= colon) ++t.labelEnd;
    }
    return t;
}

// What counts for a rule (matching.h), for definitions of the patient's own conditions.
mentionVerdict ownVerdict(const analyzedText& t, std::size_t first, std::size_t end) {
    const auto& c = t.context;
    if (reaches(c, contextCategory::negated, first, end)) return mentionVerdict::negated;
    if (reaches(c, contextCategory::resolved, first, end)) return mentionVerdict::resolved;
    if (end < t.tokens.size() && c.procedure[end]) return mentionVerdict::procedure;
    if (reaches(c, contextCategory::hypothetical, first, end)) return mentionVerdict::hypothetical;
    if (reaches(c, contextCategory::uncertain, first, end)) return mentionVerdict::uncertain;
    if (aboutOtherPerson(c, first, end)) return mentionVerdict::otherPerson;
    return mentionVerdict::counted;
}

mentionVerdict familyVerdict(const analyzedText& t, std::size_t first, std::size_t end) {
    if (reaches(t.context, contextCategory::negated, first, end)) return mentionVerdict::negated;
    if (!aboutOtherPerson(t.context, first, end)) return mentionVerdict::notFamily;
    return mentionVerdict::counted;
}

// Where the kinds of counting occurrences of one term or code stand.
struct kindMasks {
    unsigned own = 0;
    unsigned family = 0;
    unsigned of(bool familyHistory) const { return familyHistory ? family : own; }
};

// One chart made ready for every definition: its texts analysed once, every term found in
// one walk of the trie per text position, every code under each of its prefixes.
class chartMatch {
public:
    chartMatch(const compiledRules::compiled& rules, const chartSnapshot& chart)
        : rules_(rules), occurrences_(rules.terms), termMasks_(rules.terms), slotOf_(rules.terms, -1) {
        for (const auto& text : chart.texts) texts_.push_back(analyze(text));
        textOccurrences_.resize(texts_.size());
        for (std::size_t t = 0; t < texts_.size(); ++t) {
            findTerms(t);
            findCodes(t);
        }
    }

    bool matches(const compiledDefinition& d) const {
        for (const auto& c : d.clauses)
            if (clauseMatches(d, c)) return true;
        return false;
    }

    const std::vector<analyzedText>& texts() const { return texts_; }
    const std::vector<occurrence>& occurrencesOf(std::size_t term) const { return occurrences_[term]; }
    const std::vector<occurrence>& codes() const { return codes_; }

    bool upperCaseLabel(const occurrence& m) const {
        const auto& t = texts_[m.text];
        bool place = t.source->kind == sourceKind::structuredDiagnosis ||
                     (t.source->kind == sourceKind::clinicalLabeled && m.end <= t.labelEnd);
        if (!place) return false;
        for (std::size_t i = m.first; i < m.end; ++i) {
            const auto& token = t.tokens[i];
            bool digits = std::all_of(token.folded.begin(), token.folded.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
            if (!token.upperCase && !digits) return false;
        }
        return true;
    }

    unsigned kindOf(const occurrence& o) const { return bitOf(texts_[o.text].source->kind); }

private:
    const compiledRules::compiled& rules_;
    std::vector<analyzedText> texts_;
    std::unordered_map<std::u32string, std::vector<std::uint32_t>> wordTokens_;  // word → clause tokens it matches
    std::vector<std::vector<occurrence>> occurrences_;  // per term, in text and token order
    std::vector<kindMasks> termMasks_;
    std::vector<occurrence> codes_;
    std::unordered_map<std::string, kindMasks> codeExact_, codePrefix_;
    // Per text, every term occurrence in the order of its first token.
    struct placed {
        std::uint32_t term;
        std::size_t index;  // into occurrences_[term]
        std::size_t first, end;
    };
    std::vector<std::vector<placed>> textOccurrences_;
    std::size_t longestTerm_ = 0;
    struct hit {
        std::size_t slot, first, end;
    };
    // Scratch of windowHolds, kept between clauses.
    mutable std::vector<std::int32_t> slotOf_;
    mutable std::vector<hit> hits_;
    mutable std::vector<std::vector<std::size_t>> buckets_;

    const std::vector<std::uint32_t>& tokensOfWord(const std::u32string& word) {
        auto [it, added] = wordTokens_.try_emplace(word);
        if (!added) return it->second;
        auto& out = it->second;
        if (auto e = rules_.exactTokens.find(word); e != rules_.exactTokens.end()) out.push_back(e->second);
        if (!rules_.deletions.empty() && word.size() <= rules_.longestTolerant + 1 && word.size() + 1 >= 5) {
            std::vector<std::uint32_t> candidates;
            auto look = [&](const std::u32string& key) {
                if (auto d = rules_.deletions.find(key); d != rules_.deletions.end())
                    candidates.insert(candidates.end(), d->second.begin(), d->second.end());
            };
            look(word);
            for (std::size_t k = 0; k < word.size(); ++k) look(word.substr(0, k) + word.substr(k + 1));
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            for (auto c : candidates)
                if (withinOneEdit(word, rules_.tokens[c].first)) out.push_back(c);
        }
        return out;
    }

    occurrence judged(std::size_t text, std::size_t first, std::size_t end) const {
        const auto& t = texts_[text];
        return {text, first, end, ownVerdict(t, first, end), familyVerdict(t, first, end)};
    }

    static void note(kindMasks& masks, const occurrence& o, unsigned kind) {
        if (o.own == mentionVerdict::counted) masks.own |= kind;
        if (o.family == mentionVerdict::counted) masks.family |= kind;
    }

    void findTerms(std::size_t text) {
        const auto& tokens = texts_[text].tokens;
        std::vector<const std::vector<std::uint32_t>*> matching;
        for (const auto& token : tokens) matching.push_back(&tokensOfWord(token.folded));
        unsigned kind = bitOf(texts_[text].source->kind);
        std::vector<std::uint32_t> frontier, next;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            frontier.assign(1, 0);
            for (std::size_t k = i; k < tokens.size() && !frontier.empty(); ++k) {
                next.clear();
                for (auto node : frontier) {
                    for (auto token : *matching[k]) {
                        auto e = rules_.edges.find((static_cast<std::uint64_t>(node) << 32) | token);
                        if (e == rules_.edges.end()) continue;
                        next.push_back(e->second);
                        if (auto term = rules_.termOfNode[e->second]; term != noNode) {
                            auto o = judged(text, i, k + 1);
                            note(termMasks_[term], o, kind);
                            textOccurrences_[text].push_back({term, occurrences_[term].size(), i, k + 1});
                            longestTerm_ = std::max(longestTerm_, k + 1 - i);
                            occurrences_[term].push_back(o);
                        }
                    }
                }
                std::swap(frontier, next);
            }
        }
    }

    void findCodes(std::size_t text) {
        unsigned kind = bitOf(texts_[text].source->kind);
        for (const auto& code : texts_[text].codes) {
            auto o = judged(text, code.firstToken, code.endToken);
            codes_.push_back(o);
            note(codeExact_[code.key], o, kind);
            for (std::size_t len = 1; len <= code.key.size(); ++len) note(codePrefix_[code.key.substr(0, len)], o, kind);
        }
    }

    bool clauseMatches(const compiledDefinition& d, const compiledClause& c) const {
        switch (c.mode) {
        case clauseMode::icdExact:
        case clauseMode::icdPrefix: {
            const auto& index = c.mode == clauseMode::icdExact ? codeExact_ : codePrefix_;
            auto it = index.find(c.codeKey);
            return !c.codeKey.empty() && it != index.end() && (it->second.of(d.familyHistory) & d.allowed) != 0;
        }
        case clauseMode::phrase: return phraseMatches(d, c);
        case clauseMode::allTerms:
        case clauseMode::anyTerms: return windowHolds(d, c);
        }
        return false;
    }

    bool phraseMatches(const compiledDefinition& d, const compiledClause& c) const {
        for (const auto& [term, copies] : c.terms) {
            if ((termMasks_[term].of(d.familyHistory) & d.allowed) == 0) continue;
            if (!c.uppercaseLabel) return true;
            for (const auto& o : occurrences_[term])
                if ((kindOf(o) & d.allowed) && countsFor(o, d.familyHistory) && upperCaseLabel(o)) return true;
        }
        return false;
    }

    // At least `needed` of the clause's terms within one window of `within` tokens of one
    // text, from the first token of the earliest to the last of the latest. One sweep over
    // the text's occurrences in order: a window is anchored at each occurrence's first
    // token; an occurrence enters when the window's far end passes its end (ends wait in a
    // ring of buckets, since no term is longer than the longest) and leaves when the anchor
    // passes its first token.
    bool windowHolds(const compiledDefinition& d, const compiledClause& c) const {
        if (c.needed == 0) return false;
        std::size_t reachable = 0;
        for (const auto& [term, copies] : c.terms)
            if (termMasks_[term].of(d.familyHistory) & d.allowed) reachable += copies;
        if (reachable < c.needed) return false;
        for (std::size_t slot = 0; slot < c.terms.size(); ++slot) slotOf_[c.terms[slot].first] = static_cast<std::int32_t>(slot);
        bool holds = false;
        for (std::size_t t = 0; t < texts_.size() && !holds; ++t)
            if (d.allowed & bitOf(texts_[t].source->kind)) holds = windowHoldsIn(t, d.familyHistory, c);
        for (const auto& [term, copies] : c.terms) slotOf_[term] = -1;
        return holds;
    }

    bool windowHoldsIn(std::size_t text, bool familyHistory, const compiledClause& c) const {
        auto& hits = hits_;
        hits.clear();
        for (const auto& o : textOccurrences_[text]) {
            auto slot = slotOf_[o.term];
            if (slot >= 0 && countsFor(occurrences_[o.term][o.index], familyHistory))
                hits.push_back({static_cast<std::size_t>(slot), o.first, o.end});
        }
        if (hits.empty()) return false;
        std::size_t ring = c.within + longestTerm_ + 1;
        auto& buckets = buckets_;
        buckets.assign(ring, {});
        std::vector<std::size_t> inWindow(c.terms.size(), 0);
        std::vector<char> entered(hits.size(), 0);
        std::size_t satisfied = 0, pushed = 0, leave = 0;
        std::size_t bound = 0;  // ends up to here have entered
        bool started = false;
        auto enter = [&](std::size_t h) {
            entered[h] = 1;
            if (inWindow[hits[h].slot]++ == 0) satisfied += c.terms[hits[h].slot].second;
        };
        for (std::size_t anchor = 0; anchor < hits.size(); ++anchor) {
            std::size_t start = hits[anchor].first;
            if (anchor > 0 && start == hits[anchor - 1].first) continue;
            for (; leave < hits.size() && hits[leave].first < start; ++leave) {
                if (entered[leave] == 1 && --inWindow[hits[leave].slot] == 0) satisfied -= c.terms[hits[leave].slot].second;
                entered[leave] = 2;
            }
            std::size_t newBound = start + c.within;
            // Ends between the old bound and the new one enter now.
            if (started) {
                std::size_t steps = std::min(newBound - bound, ring);
                for (std::size_t k = 1; k <= steps; ++k) {
                    auto& bucket = buckets[(bound + k) % ring];
                    for (std::size_t h : bucket)
                        if (entered[h] == 0 && hits[h].end <= newBound && hits[h].first >= start) enter(h);
                    std::erase_if(bucket, [&](std::size_t h) { return entered[h] != 0 || hits[h].end <= newBound; });
                }
            }
            started = true;
            bound = newBound;
            for (; pushed < hits.size() && hits[pushed].first < newBound; ++pushed) {
                if (hits[pushed].first < start) continue;
                if (hits[pushed].end <= newBound) enter(pushed);
                else buckets[hits[pushed].end % ring].push_back(pushed);
            }
            if (satisfied >= c.needed) return true;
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
    chartMatch m(*rules_, chart);
    std::vector<std::string> ids;
    for (std::size_t i : rules_->order)
        if (m.matches(rules_->compiledDefinitions[i])) ids.push_back(rules_->definitions[i].id);
    return ids;
}

chartExplanation compiledRules::explain(const chartSnapshot& chart) const {
    chartMatch m(*rules_, chart);
    chartExplanation out;
    for (const auto& t : m.texts()) out.texts.push_back({t.source, t.tokens, t.context});
    for (std::size_t i = 0; i < rules_->definitions.size(); ++i) {
        const auto& d = rules_->compiledDefinitions[i];
        const auto& id = rules_->definitions[i].id;
        auto add = [&](std::size_t clause, const std::string& term, const occurrence& o, bool upper) {
            mentionVerdict v = d.familyHistory ? o.family : o.own;
            bool kindAllowed = (m.kindOf(o) & d.allowed) != 0;
            if (!kindAllowed) v = mentionVerdict::sourceNotAllowed;
            else if (v == mentionVerdict::counted && upper && !m.upperCaseLabel(o)) v = mentionVerdict::notUpperCaseLabel;
            out.mentions.push_back({id, clause, term, o.text, o.first, o.end, v});
        };
        for (std::size_t k = 0; k < d.clauses.size(); ++k) {
            const auto& c = d.clauses[k];
            if (c.mode == clauseMode::icdExact || c.mode == clauseMode::icdPrefix) {
                for (const auto& o : m.codes()) {
                    const auto& key = m.texts()[o.text].codes;
                    for (const auto& code : key) {
                        if (code.firstToken != o.first) continue;
                        bool same = c.mode == clauseMode::icdExact ? code.key == c.codeKey : code.key.starts_with(c.codeKey);
                        if (same && !c.codeKey.empty()) add(k, rules_->definitions[i].clauses[k].code, o, false);
                    }
                }
                continue;
            }
            for (std::size_t slot = 0; slot < c.terms.size(); ++slot)
                for (const auto& o : m.occurrencesOf(c.terms[slot].first)) add(k, c.written[slot], o, c.uppercaseLabel);
        }
    }
    for (std::size_t i : rules_->order)
        if (m.matches(rules_->compiledDefinitions[i])) out.fired.push_back(rules_->definitions[i].id);
    return out;
}

std::vector<std::string> matchChart(const std::vector<definition>& definitions, const chartSnapshot& chart) {
    return compiledRules(definitions).match(chart);
}
