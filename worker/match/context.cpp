#include "context.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

using category = contextCategory;
using direction = triggerDirection;

// How far a trigger reaches in its direction. list: over a list of findings joined by
// commas, "and", "or", "nor" or "/" to the end of its sentence; item: its own list item;
// relative: its own item, or like list when a verb follows ("mother had ...").
enum class reachKind : std::uint8_t { list, item, relative };
// pseudo: holds a trigger word, reaches nothing and ends every reach it meets;
// terminator: ends every reach; personTerminator: ends another person's reach; clauseVerb:
// a verb that in a later item of a list makes that item a statement of its own ("No fever
// and the pain was controlled"), unless a finding's status follows it ("... or effusion is
// seen");
// affirming: a word that grades or affirms a finding ("stable", "mild"), which does the same
// at the start of an item after a comma ("No drusen, stable AMD"; not "no mild or moderate
// drusen").
enum class entryKind : std::uint8_t { trigger, pseudo, terminator, personTerminator, clauseVerb, affirming };

struct entry {
    std::string_view phrase;
    entryKind kind = entryKind::trigger;
    category cat = category::negated;
    direction dir = direction::forward;
    reachKind reach = reachKind::list;
    bool beforeOnset = false;  // counts only when its sentence later names an onset ("should ... develop")
};

constexpr entry trig(std::string_view p, category c, direction d, reachKind r = reachKind::list) {
    return {p, entryKind::trigger, c, d, r, false};
}
constexpr entry pseudo(std::string_view p) { return {p, entryKind::pseudo}; }
constexpr entry ends(std::string_view p) { return {p, entryKind::terminator}; }
constexpr entry endsPerson(std::string_view p) { return {p, entryKind::personTerminator}; }
constexpr entry clauseVerb(std::string_view p) { return {p, entryKind::clauseVerb}; }
constexpr entry affirming(std::string_view p) { return {p, entryKind::affirming}; }

constexpr auto neg = category::negated;
constexpr auto unc = category::uncertain;
constexpr auto res = category::resolved;
constexpr auto hyp = category::hypothetical;
constexpr auto oth = category::otherExperiencer;
constexpr auto fwd = direction::forward;
constexpr auto bwd = direction::backward;
constexpr auto both = direction::both;
constexpr auto item = reachKind::item;
constexpr auto relative = reachKind::relative;

// The trigger table. Phrases are folded and cut into tokens like chart text, so "s/p",
// "s p" and "S/P" are one phrase; at a place the longest phrase wins.
const entry table[] = {
    // Negated.
    trig("no", neg, fwd), trig("not", neg, fwd), trig("never", neg, fwd), trig("neither", neg, fwd),
    trig("denies", neg, fwd), trig("denied", neg, both), trig("deny", neg, fwd), trig("denying", neg, fwd),
    trig("negative for", neg, fwd), trig("neg for", neg, fwd), trig("pertinent negatives", neg, fwd),
    trig("without", neg, fwd), trig("w o", neg, fwd), trig("absence of", neg, fwd), trig("absent", neg, both),
    trig("free of", neg, fwd), trig("clear of", neg, fwd), trig("lack of", neg, fwd), trig("lacks", neg, fwd),
    trig("ruled out", neg, both), trig("was ruled out", neg, bwd), trig("been ruled out", neg, bwd),
    trig("fails to reveal", neg, fwd), trig("failed to reveal", neg, fwd), trig("fails to show", neg, fwd),
    trig("failed to show", neg, fwd), trig("failed to demonstrate", neg, fwd), trig("unremarkable for", neg, fwd),
    trig("negative", neg, both, item), trig("neg", neg, bwd), trig("rules out", neg, fwd),
    trig("nothing to suggest", neg, fwd), trig("nothing suggestive of", neg, fwd), trig("not demonstrated", neg, bwd),
    trig("not evident", neg, bwd), trig("not apparent", neg, bwd), trig("not palpable", neg, bwd),
    trig("not palpated", neg, bwd), trig("not revealed", neg, bwd), trig("not shown", neg, bwd),
    // A test not done finds nothing: "Glare testing: not performed".
    trig("not performed", neg, bwd), trig("not done", neg, bwd), trig("not indicated", neg, bwd),
    trig("not tested", neg, bwd), trig("not assessed", neg, bwd), trig("not examined", neg, bwd),
    trig("deferred", neg, bwd), trig("none", neg, bwd), trig("nil", neg, bwd),
    trig("not seen", neg, bwd), trig("not present", neg, bwd), trig("not noted", neg, bwd),
    trig("not found", neg, bwd), trig("not detected", neg, bwd), trig("not appreciated", neg, bwd),
    trig("not visualized", neg, bwd), trig("not identified", neg, bwd), trig("not observed", neg, bwd),
    trig("not elicited", neg, bwd), trig("excluded", neg, bwd), trig("unlikely", neg, both),
    trig("free", neg, bwd, item), trig("cannot be seen", neg, bwd), trig("could not be seen", neg, bwd),
    trig("cannot be identified", neg, bwd), trig("cannot be visualized", neg, bwd),
    // Uncertain.
    trig("possible", unc, fwd), trig("possibly", unc, fwd), trig("questionable", unc, fwd),
    trig("question of", unc, fwd), trig("suspect", unc, both, item), trig("suspected", unc, both, item),
    trig("suspicious for", unc, fwd), trig("suspicion of", unc, fwd), trig("suspicion for", unc, fwd),
    trig("r o", unc, fwd), trig("rule out", unc, fwd), trig("to rule out", unc, fwd),
    trig("cannot rule out", unc, fwd), trig("can t rule out", unc, fwd), trig("cannot be ruled out", unc, both),
    trig("not ruled out", unc, bwd), trig("cannot exclude", unc, fwd), trig("not excluded", unc, bwd),
    trig("may have", unc, fwd), trig("might have", unc, fwd), trig("may be", unc, fwd), trig("could be", unc, fwd),
    trig("concern for", unc, fwd), trig("concerning for", unc, fwd), trig("worrisome for", unc, fwd),
    trig("not sure", unc, fwd), trig("unsure", unc, fwd), trig("unclear", unc, fwd), trig("uncertain", unc, fwd),
    trig("not certain", unc, fwd), trig("not necessarily", unc, fwd), trig("equivocal", unc, both, item),
    trig("differential", unc, fwd), trig("ddx", unc, fwd), trig("vs", unc, both, item),
    trig("versus", unc, both, item), trig("evaluate for", unc, fwd), trig("eval for", unc, fwd),
    trig("assess for", unc, fwd), trig("screen for", unc, fwd), trig("screening for", unc, fwd),
    trig("check for", unc, fwd), trig("test for", unc, fwd), trig("doubt", unc, fwd),
    trig("doubtful", unc, both, item),
    // Resolved, or only in the past.
    trig("resolved", res, bwd), trig("has resolved", res, bwd), trig("healed", res, bwd),
    trig("cleared", res, bwd), trig("gone", res, bwd), trig("went away", res, bwd), trig("no longer", res, fwd),
    trig("no longer present", res, bwd), trig("no longer seen", res, bwd), trig("no longer noted", res, bwd),
    trig("resolution of", res, fwd), trig("status post", res, fwd, item), trig("s p", res, fwd, item),
    // Hypothetical.
    trig("if", hyp, fwd), trig("in case of", hyp, fwd), trig("in the event of", hyp, fwd),
    trig("watch for", hyp, fwd), trig("precautions", hyp, bwd), trig("risk of", hyp, fwd),
    trig("risk for", hyp, fwd), trig("at risk for", hyp, fwd), trig("to prevent", hyp, fwd),
    trig("prevention of", hyp, fwd), {"should", entryKind::trigger, hyp, fwd, reachKind::list, true},
    // Another person.
    trig("family history", oth, both), trig("family hx", oth, both), trig("fam hx", oth, both),
    trig("family ocular history", oth, both), trig("family medical history", oth, both),
    trig("family eye history", oth, both), trig("fhx", oth, both), trig("fh", oth, both),
    trig("in the family", oth, bwd), trig("runs in the family", oth, bwd), trig("in family", oth, bwd),
    trig("mother", oth, both, relative), trig("father", oth, both, relative), trig("mom", oth, both, relative),
    trig("dad", oth, both, relative), trig("sister", oth, both, relative), trig("brother", oth, both, relative),
    trig("sibling", oth, both, relative), trig("siblings", oth, both, relative),
    trig("grandmother", oth, both, relative), trig("grandfather", oth, both, relative),
    trig("grandma", oth, both, relative), trig("grandpa", oth, both, relative),
    trig("grandparent", oth, both, relative), trig("grandparents", oth, both, relative),
    trig("aunt", oth, both, relative), trig("uncle", oth, both, relative), trig("cousin", oth, both, relative),
    trig("parent", oth, both, relative), trig("parents", oth, both, relative),
    trig("daughter", oth, both, relative), trig("son", oth, both, relative),
    trig("maternal", oth, both, relative), trig("paternal", oth, both, relative),
    trig("niece", oth, both, relative), trig("nephew", oth, both, relative), trig("twin", oth, both, relative),
    trig("relative", oth, both, relative), trig("relatives", oth, both, relative),
    // Phrases that hold a trigger word and name no absence.
    pseudo("no change"), pseudo("no changes"), pseudo("no significant change"), pseudo("no interval change"),
    pseudo("not changed"), pseudo("no improvement"), pseudo("not improved"), pseudo("not improving"),
    pseudo("without improvement"), pseudo("no better"), pseudo("not better"), pseudo("no worse"),
    pseudo("not worse"), pseudo("no worsening"), pseudo("not worsening"), pseudo("no relief"),
    pseudo("without relief"), pseudo("not relieved"), pseudo("no resolution"), pseudo("without resolution"),
    pseudo("not resolved"), pseudo("not resolving"), pseudo("not healed"), pseudo("never resolved"),
    pseudo("no increase"), pseudo("no decrease"), pseudo("not only"),
    pseudo("not just"), pseudo("no doubt"), pseudo("without doubt"), pseudo("could not"), pseudo("can not"),
    pseudo("not able"), pseudo("not tolerate"), pseudo("not tolerating"), pseudo("not tolerated"),
    pseudo("gram negative"), pseudo("not drain"), pseudo("if needed"), pseudo("if necessary"),
    pseudo("as if"), pseudo("even if"),
    // Terminators.
    ends("but"), ends("however"), ends("although"), ends("though"), ends("yet"), ends("except"),
    ends("except for"), ends("aside from"), ends("apart from"), ends("other than"), ends("besides"),
    ends("who"), ends("which"), ends("whom"), ends("whose"), ends("presents"), ends("presented"),
    ends("presenting"), ends("secondary to"), ends("due to"), ends("caused by"), ends("because of"),
    ends("positive for"), ends("pos for"), ends("personal history"), ends("otherwise"), ends("still"),
    ends("reports"), ends("reported"), ends("complains"), ends("complaining"), ends("c o"), ends("endorses"),
    ends("admits"), ends("notes"), ends("states"), ends("recommend"), ends("recommended"), ends("started"),
    ends("continue"), ends("prescribed"), ends("advised"), ends("since"),
    endsPerson("pt"), endsPerson("patient"), endsPerson("pt s"), endsPerson("patient s"),
    clauseVerb("is"), clauseVerb("are"), clauseVerb("was"), clauseVerb("were"), clauseVerb("has"),
    clauseVerb("have"), clauseVerb("had"), clauseVerb("does"), clauseVerb("did"), clauseVerb("remains"),
    clauseVerb("shows"), clauseVerb("showed"), clauseVerb("some"), affirming("stable"), affirming("persistent"),
    affirming("mild"), affirming("moderate"), affirming("severe"), affirming("trace"), affirming("improved"),
    affirming("improving"), affirming("worsening"), affirming("unchanged"), affirming("increased"),
    affirming("decreased"),
};

// After a relative, words that make the rest of the sentence theirs: "mother had AMD".
const std::unordered_set<std::u32string> relativeVerbs = {U"had", U"has", U"have", U"with", U"w", U"diagnosed",
                                                          U"dx", U"hx", U"history", U"suffers", U"suffered"};
// The onsets a "should" needs later in its sentence to be hypothetical.
const std::unordered_set<std::u32string> onsetWords = {
    U"develop", U"develops", U"developing", U"occur", U"occurs", U"arise", U"arises", U"appear", U"appears",
    U"worsen", U"worsens", U"return", U"returns", U"recur", U"recurs", U"persist", U"persists"};
// Words that carry nothing of their own in a list item ("Blepharitis, now resolved").
const std::unordered_set<std::u32string> fillerWords = {
    U"now", U"since", U"is", U"was", U"has", U"have", U"had", U"been", U"be", U"completely", U"fully", U"all",
    U"both", U"od", U"os", U"ou", U"bilateral", U"bilaterally", U"eyes", U"today", U"currently", U"previously",
    U"recently", U"already", U"the", U"a", U"an", U"per", U"reportedly", U"totally", U"entirely"};
const std::unordered_set<std::u32string> lateralityWords = {U"od", U"os", U"ou", U"bilateral", U"bilaterally",
                                                            U"both", U"eyes", U"eye", U"right", U"left"};
const std::unordered_set<std::u32string> joinerWords = {U"and", U"or", U"nor"};
// A label whose value is only one of these negates the label: "Diabetes: none".
const std::unordered_set<std::u32string> labelNoneWords = {U"no", U"none", U"negative", U"neg", U"nil",
                                                           U"denies", U"denied", U"0", U"absent"};
const std::unordered_set<std::u32string> procedureWords = {U"surgery", U"extraction", U"extracted", U"removal",
                                                           U"removed", U"excision", U"excised", U"sx"};
const std::unordered_set<std::u32string> familyHeadingWords = {U"relation", U"relationship"};
// After a clause verb, words that keep it part of a negated list: "no A or B is seen".
const std::unordered_set<std::u32string> statusWords = {
    U"seen", U"noted", U"found", U"identified", U"present", U"appreciated", U"visualized", U"detected",
    U"demonstrated", U"observed", U"evident", U"elicited", U"reported", U"documented", U"apparent", U"visible",
    U"not", U"no", U"none", U"absent", U"negative", U"also", U"there", U"been"};

struct compiledEntry {
    std::vector<std::u32string> tokens;
    const entry* source;
};

struct compiledTable {
    std::unordered_map<std::u32string, std::vector<compiledEntry>> byFirst;
    std::size_t longest = 0;
};

const compiledTable& triggerTable() {
    static const compiledTable compiled = [] {
        compiledTable t;
        for (const auto& e : table) {
            auto tokens = foldedTokens(e.phrase);
            t.longest = std::max(t.longest, tokens.size());
            auto first = tokens.front();
            t.byFirst[first].push_back({std::move(tokens), &e});
        }
        return t;
    }();
    return compiled;
}

bool digitsOnly(std::u32string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A span of tokens the table names.
struct span {
    std::size_t begin, end;
    const entry* source;
    bool widened = false;   // a relative followed by a verb
    std::int32_t trigger = -1;  // its index in textContext::triggers, for triggers
};

class analyzer {
public:
    analyzer(std::string_view text, const std::vector<textToken>& tokens, textContext& out)
        : text_(text), tokens_(tokens), n_(tokens.size()), out_(out) {}

    void run(std::string_view heading, const std::vector<icdMention>& codes) {
        segment();
        findSpans();
        out_.fromBefore.assign(n_, {-1, -1, -1, -1, -1});
        out_.fromAfter.assign(n_, {-1, -1, -1, -1, -1});
        sweepForward();
        sweepBackward();
        labelValues();
        familyPlaces(heading, codes);
        out_.procedure.assign(n_, 0);
        for (std::size_t i = 0; i < n_; ++i) out_.procedure[i] = procedureWords.contains(tokens_[i].folded);
    }

private:
    std::string_view text_;
    const std::vector<textToken>& tokens_;
    std::size_t n_;
    textContext& out_;
    std::vector<std::size_t> item_;
    std::vector<char> filler_;
    std::vector<std::size_t> labelStartAt_;  // per token: at a label's colon, the label's first token
    std::vector<span> spans_;
    std::vector<std::int32_t> spanStart_, spanEnd_;  // per token: the span beginning / ending there
    std::vector<std::int32_t> gapForward_, gapBackward_;  // "?" and "(-)" triggers

    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::string_view gapBefore(std::size_t i) const {
        std::size_t from = i == 0 ? 0 : tokens_[i - 1].end;
        std::size_t to = i == n_ ? text_.size() : tokens_[i].begin;
        return text_.substr(from, to - from);
    }

    const std::u32string& word(std::size_t i) const { return tokens_[i].folded; }

    void raise(std::size_t i, segmentBoundary b) {
        if (i < n_ && static_cast<int>(b) > static_cast<int>(out_.before[i])) out_.before[i] = b;
    }

    segmentBoundary boundaryOf(std::size_t i, std::string_view gap) const {
        bool threeSpaces = gap.find("   ") != std::string_view::npos;
        bool dot = gap.find('.') != std::string_view::npos && gap != ".";  // "H35.31", "0.5" go on
        if (gap.find_first_of("\n;!?\t") != std::string_view::npos || threeSpaces || dot)
            return segmentBoundary::sentence;
        if (gap.find(':') != std::string_view::npos) {
            bool clock = gap == ":" && digitsOnly(word(i - 1)) && digitsOnly(word(i));
            if (!clock) return segmentBoundary::label;
        }
        if (gap.find(',') != std::string_view::npos) return segmentBoundary::comma;
        if (gap.find_first_of("/&") != std::string_view::npos) return segmentBoundary::joiner;
        return segmentBoundary::none;
    }

    void segment() {
        out_.before.assign(n_, segmentBoundary::none);
        filler_.assign(n_, 0);
        labelStartAt_.assign(n_ + 1, none);
        gapForward_.assign(n_, -1);
        gapBackward_.assign(n_, -1);
        for (std::size_t i = 0; i < n_; ++i) {
            out_.before[i] = i == 0 ? segmentBoundary::sentence : boundaryOf(i, gapBefore(i));
            filler_[i] = fillerWords.contains(word(i)) || digitsOnly(word(i));
        }
        int open = 0;  // parentheses open before the token: "(grade 1)" enumerates nothing
        for (std::size_t i = 0; i < n_; ++i) {
            auto before = gapBefore(i);
            for (char ch : before) open = std::max(0, open + (ch == '(') - (ch == ')'));
            if (before.find('\n') != std::string_view::npos) open = 0;
            // Enumerations: "1)", "#3", "2." or "- " at a line's start.
            if (digitsOnly(word(i)) && word(i).size() <= 2) {
                auto after = gapBefore(i + 1);
                bool paren = !after.empty() && after.front() == ')' && open == 0;
                bool hash = !before.empty() && before.back() == '#';
                if (paren || hash) {
                    raise(i, segmentBoundary::sentence);
                    raise(i + 1, segmentBoundary::sentence);
                }
            }
            if (joinerWords.contains(word(i))) {
                raise(i, segmentBoundary::joiner);
                raise(i + 1, segmentBoundary::joiner);
            }
        }
        // A colon on the line after a word group makes it a label, also with nothing after it.
        for (std::size_t i = 1; i <= n_; ++i) {
            auto gap = gapBefore(i);
            auto line = gap.substr(0, gap.find('\n'));
            bool clock = gap == ":" && i < n_ && digitsOnly(word(i - 1)) && digitsOnly(word(i));
            if (line.find(':') != std::string_view::npos && !clock) markLabel(i);
        }
        out_.sentence.assign(n_, 0);
        item_.assign(n_, 0);
        std::size_t sentence = 0, itemNo = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (i > 0 && out_.before[i] == segmentBoundary::sentence) ++sentence;
            if (i > 0 && out_.before[i] != segmentBoundary::none) ++itemNo;
            out_.sentence[i] = sentence;
            item_[i] = itemNo;
        }
        questionMarks();
    }

    // The label before the colon at token `colon`: the word group from its part's start when
    // that is short, else the last word as written ("Pinguecula  F/U: none"). It starts a
    // sentence of its own.
    void markLabel(std::size_t colon) {
        constexpr std::size_t longestLabel = 5;
        std::size_t start = colon - 1;
        while (start > 0 && colon - start < longestLabel && out_.before[start] != segmentBoundary::sentence &&
               out_.before[start] != segmentBoundary::comma && out_.before[start] != segmentBoundary::label)
            --start;
        auto partStart = [&](std::size_t s) {
            return s == 0 || out_.before[s] == segmentBoundary::sentence || out_.before[s] == segmentBoundary::comma ||
                   out_.before[s] == segmentBoundary::label;
        };
        if (!partStart(start)) {
            start = colon - 1;
            for (std::size_t steps = 0; start > 0 && steps < 8; ++steps) {
                auto gap = gapBefore(start);
                if (std::any_of(gap.begin(), gap.end(), isSpace) || partStart(start)) break;
                --start;
            }
        }
        out_.before[start] = segmentBoundary::sentence;
        labelStartAt_[colon] = start;
    }

    std::int32_t addTrigger(std::size_t begin, std::size_t end, std::string phrase, category c, direction d) {
        foundTrigger t;
        t.begin = begin;
        t.end = end;
        t.phrase = std::move(phrase);
        t.category = c;
        t.direction = d;
        t.backBegin = t.backEnd = begin;
        t.foreBegin = t.foreEnd = end;
        out_.triggers.push_back(std::move(t));
        return static_cast<std::int32_t>(out_.triggers.size() - 1);
    }

    // "?glaucoma" or "? AMD" questions what follows; "AMD?" or "AMD (?)" what precedes.
    // Marks written between words: "?" questions, "(-)" negates ("ROS: (-) flashes", "drusen
    // (-)"). Right after a word it is about that word's item, else about the next item.
    void questionMarks() {
        for (std::size_t i = 0; i <= n_; ++i) {
            auto gap = gapBefore(i);
            gapMark(i, gap, "?", category::uncertain);
            gapMark(i, gap, "(-)", category::negated);
        }
    }

    void gapMark(std::size_t i, std::string_view gap, std::string_view mark, category c) {
        for (auto q = gap.find(mark); q != std::string_view::npos; q = gap.find(mark, q + mark.size())) {
            auto pre = gap.substr(0, q);
            bool touchesBefore = i > 0 && std::all_of(pre.begin(), pre.end(), [](char ch) { return ch == ' ' || ch == '('; });
            if (touchesBefore) gapBackward_[i - 1] = addTrigger(i, i, std::string(mark), c, direction::backward);
            else if (i < n_) gapForward_[i] = addTrigger(i, i, std::string(mark), c, direction::forward);
        }
    }

    // Inside a phrase only a "/" or an "and" may stand between its words.
    bool joinedWithin(std::size_t begin, std::size_t end) const {
        for (std::size_t k = begin + 1; k < end; ++k)
            if (out_.before[k] != segmentBoundary::none && out_.before[k] != segmentBoundary::joiner) return false;
        return true;
    }

    bool laterOnset(std::size_t from, const std::vector<std::size_t>& nextOnset) const {
        return from < n_ && nextOnset[from] != none && out_.sentence[nextOnset[from]] == out_.sentence[from];
    }

    void findSpans() {
        const auto& t = triggerTable();
        spanStart_.assign(n_, -1);
        spanEnd_.assign(n_, -1);
        std::vector<std::size_t> nextOnset(n_ + 1, none);
        for (std::size_t i = n_; i-- > 0;) nextOnset[i] = onsetWords.contains(word(i)) ? i : nextOnset[i + 1];
        for (std::size_t i = 0; i < n_;) {
            const compiledEntry* best = nullptr;
            if (auto it = t.byFirst.find(word(i)); it != t.byFirst.end()) {
                for (const auto& e : it->second) {
                    std::size_t len = e.tokens.size();
                    if ((best && len <= best->tokens.size()) || i + len > n_ || !joinedWithin(i, i + len)) continue;
                    bool same = true;
                    for (std::size_t k = 1; k < len && same; ++k) same = word(i + k) == e.tokens[k];
                    if (same && e.source->beforeOnset) same = laterOnset(i + len, nextOnset);
                    if (same) best = &e;
                }
            }
            if (!best) {
                ++i;
                continue;
            }
            span s{i, i + best->tokens.size(), best->source};
            if (s.source->reach == reachKind::relative) {
                std::size_t next = s.end;
                if (next < n_ && word(next) == U"s") ++next;  // "mother's"
                s.widened = next < n_ && relativeVerbs.contains(word(next)) && out_.sentence[next] == out_.sentence[i];
            }
            if (s.source->kind == entryKind::trigger)
                s.trigger = addTrigger(s.begin, s.end, std::string(s.source->phrase), s.source->cat, s.source->dir);
            spanStart_[s.begin] = spanEnd_[s.end - 1] = static_cast<std::int32_t>(spans_.size());
            spans_.push_back(s);
            i = s.end;
        }
    }

    struct active {
        std::int32_t trigger = -1;
        bool itemOnly = false;
        int commas = 0;         // commas a backward reach may still cross
        std::size_t item = 0;   // a forward reach: the item it starts in
    };
    using actives = std::array<active, contextCategories>;

    static void clear(actives& a) { a.fill(active{}); }

    // What a span does to the reaches it meets; true when it is a trigger.
    static bool endsReaches(const span& s, actives& a) {
        switch (s.source->kind) {
        case entryKind::pseudo:
        case entryKind::terminator: clear(a); return false;
        case entryKind::personTerminator: a[static_cast<std::size_t>(category::otherExperiencer)] = {}; return false;
        case entryKind::clauseVerb:
        case entryKind::affirming: return false;  // sweepForward decides
        case entryKind::trigger: return true;
        }
        return false;
    }

    bool itemOnly(const span& s) const {
        return s.source->reach == reachKind::item || (s.source->reach == reachKind::relative && !s.widened);
    }

    void cover(std::size_t i, const actives& a, bool fromBefore) {
        for (std::size_t c = 0; c < contextCategories; ++c) {
            std::int32_t t = a[c].trigger;
            (fromBefore ? out_.fromBefore : out_.fromAfter)[i][c] = t;
            if (t < 0) continue;
            auto& trigger = out_.triggers[static_cast<std::size_t>(t)];
            if (fromBefore) trigger.foreEnd = i + 1;
            else trigger.backBegin = i;
        }
    }

    // The trigger that is a label entirely ("Resolved:", "Mother:") reaches its whole value.
    std::int32_t wholeLabelTrigger(std::size_t colon) const {
        std::size_t start = labelStartAt_[colon];
        if (start == none || spanStart_[start] < 0) return -1;
        const auto& s = spans_[static_cast<std::size_t>(spanStart_[start])];
        return s.end == colon ? s.trigger : -1;
    }

    // A terminator inside a later item of the list makes that item a clause of its own:
    // "No allergy, tearing due to dry eye" keeps the tearing. What the ended reaches covered
    // of the item before the terminator is given back.
    void giveBackItem(const actives& a, std::size_t itemStart, std::size_t at) {
        for (std::size_t c = 0; c < contextCategories; ++c) {
            std::int32_t t = a[c].trigger;
            if (t < 0 || a[c].item == item_[at]) continue;
            for (std::size_t k = itemStart; k < at; ++k)
                if (out_.fromBefore[k][c] == t) out_.fromBefore[k][c] = -1;
            auto& trigger = out_.triggers[static_cast<std::size_t>(t)];
            trigger.foreEnd = std::max(trigger.foreBegin, std::min(trigger.foreEnd, itemStart));
        }
    }

    void sweepForward() {
        actives a;
        std::size_t itemStart = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (out_.before[i] != segmentBoundary::none) itemStart = i;
            switch (out_.before[i]) {
            case segmentBoundary::sentence: clear(a); break;
            case segmentBoundary::label:
                // A trigger in a label reaches over the whole value.
                for (auto& x : a) x.itemOnly = false;
                if (auto t = wholeLabelTrigger(i); t >= 0)
                    a[static_cast<std::size_t>(out_.triggers[static_cast<std::size_t>(t)].category)] = {t, false, 0};
                break;
            case segmentBoundary::comma:
            case segmentBoundary::joiner:
                for (auto& x : a)
                    if (x.itemOnly) x = {};
                break;
            case segmentBoundary::none: break;
            }
            if (auto t = gapForward_[i]; t >= 0) a[static_cast<std::size_t>(out_.triggers[static_cast<std::size_t>(t)].category)] = {t, true, 0, item_[i]};
            if (spanStart_[i] >= 0) {
                const auto& s = spans_[static_cast<std::size_t>(spanStart_[i])];
                if (s.source->kind == entryKind::clauseVerb || s.source->kind == entryKind::affirming) {
                    bool status = s.end < n_ && statusWords.contains(word(s.end));
                    bool afterComma = out_.before[itemStart] == segmentBoundary::comma;
                    if (!status && (s.source->kind == entryKind::clauseVerb || afterComma)) {
                        giveBackItem(a, itemStart, i);
                        for (auto& x : a)
                            if (x.trigger >= 0 && x.item != item_[i]) x = {};
                    }
                    cover(i, a, true);  // a verb is a word of its item like any other
                    continue;
                }
                if (s.source->kind != entryKind::trigger) giveBackItem(a, itemStart, i);
                if (endsReaches(s, a)) {
                    auto& slot = a[static_cast<std::size_t>(s.source->cat)];
                    if (s.source->dir == direction::backward) slot = {};
                    else slot = {s.trigger, itemOnly(s), 0, item_[s.end - 1]};
                }
                i = s.end - 1;
                continue;
            }
            // A grade ("2+") opens a statement of its own in a later item.
            if (digitsOnly(word(i)) && gapBefore(i + 1).starts_with("+") && out_.before[itemStart] == segmentBoundary::comma) {
                giveBackItem(a, itemStart, i);
                for (auto& x : a)
                    if (x.trigger >= 0 && x.item != item_[i]) x = {};
            }
            cover(i, a, true);
        }
    }

    // Per token: the tokens before it in its item that carry something, neither filler nor
    // part of a table phrase.
    std::vector<std::size_t> contentBefore() const {
        std::vector<std::size_t> before(n_, 0);
        std::vector<char> inSpan(n_, 0);
        for (const auto& s : spans_)
            for (std::size_t k = s.begin; k < s.end; ++k) inSpan[k] = 1;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (i > 0 && item_[i] != item_[i - 1]) count = 0;
            before[i] = count;
            if (!inSpan[i] && !filler_[i]) ++count;
        }
        return before;
    }

    void sweepBackward() {
        auto content = contentBefore();
        actives a;
        for (std::size_t i = n_; i-- > 0;) {
            if (auto t = gapBackward_[i]; t >= 0) a[static_cast<std::size_t>(out_.triggers[static_cast<std::size_t>(t)].category)] = {t, true, 0, 0};
            if (spanEnd_[i] >= 0 && (spans_[static_cast<std::size_t>(spanEnd_[i])].source->kind == entryKind::clauseVerb ||
                                     spans_[static_cast<std::size_t>(spanEnd_[i])].source->kind == entryKind::affirming)) {
                cover(i, a, false);
            } else if (spanEnd_[i] >= 0) {
                const auto& s = spans_[static_cast<std::size_t>(spanEnd_[i])];
                if (endsReaches(s, a)) {
                    auto& slot = a[static_cast<std::size_t>(s.source->cat)];
                    if (s.source->dir == direction::forward) slot = {};
                    // A backward trigger first in its item ("..., resolved with compresses")
                    // reaches the item before; one that reaches forward too does not ("AMD,
                    // daughter drove her").
                    else slot = {s.trigger, true,
                                 s.source->dir == direction::backward && s.source->reach == reachKind::list && content[s.begin] == 0 ? 1 : 0, 0};
                }
                i = s.begin;
            } else {
                cover(i, a, false);
            }
            switch (out_.before[i]) {
            case segmentBoundary::sentence:
            case segmentBoundary::label: clear(a); break;
            case segmentBoundary::comma:
                for (auto& x : a) {
                    if (x.commas > 0) --x.commas;
                    else x = {};
                }
                break;
            case segmentBoundary::joiner:
            case segmentBoundary::none: break;
            }
        }
    }

    // "Diabetes: none", "Drusen: -", "Hordeolum: resolved": a value that is only a negation,
    // resolution or question applies to the label alone.
    void labelValues() {
        for (std::size_t colon = 1; colon <= n_; ++colon) {
            std::size_t start = labelStartAt_[colon];
            if (start == none) continue;
            std::size_t end = colon;
            if (colon < n_ && out_.before[colon] == segmentBoundary::label)
                while (end < n_ && (end == colon || out_.before[end] != segmentBoundary::sentence)) ++end;
            std::vector<std::size_t> value;
            for (std::size_t k = colon; k < end; ++k)
                if (!lateralityWords.contains(word(k))) value.push_back(k);
            std::optional<std::pair<category, std::string>> found;
            if (value.size() == 1 && labelNoneWords.contains(word(value[0]))) {
                found = {category::negated, utf8Of(word(value[0]))};
            } else if (!value.empty() && spanStart_[value.front()] >= 0) {
                const auto& s = spans_[static_cast<std::size_t>(spanStart_[value.front()])];
                bool whole = s.trigger >= 0 && s.end == value.back() + 1 && s.source->cat != category::otherExperiencer &&
                             s.source->cat != category::hypothetical;
                if (whole) found = {s.source->cat, std::string(s.source->phrase)};
            } else if (value.empty()) {
                auto rest = gapBefore(colon);
                rest = rest.substr(rest.find(':') + 1);
                rest = rest.substr(0, rest.find('\n'));
                if (rest.find('?') != std::string_view::npos) found = {category::uncertain, "?"};
                else if (rest.find('-') != std::string_view::npos) found = {category::negated, "-"};
            }
            if (!found) continue;
            std::size_t at = value.empty() ? colon : value.front();
            std::size_t atEnd = value.empty() ? colon : value.back() + 1;
            auto t = addTrigger(at, atEnd, "label value " + found->second, found->first, direction::backward);
            out_.triggers[static_cast<std::size_t>(t)].backBegin = start;
            out_.triggers[static_cast<std::size_t>(t)].backEnd = colon;
            for (std::size_t k = start; k < colon; ++k) out_.fromAfter[k][static_cast<std::size_t>(found->first)] = t;
        }
    }

    bool personSpanWithin(std::size_t begin, std::size_t end) const {
        for (std::size_t k = begin; k < end; ++k) {
            if (spanStart_[k] < 0) continue;
            const auto& s = spans_[static_cast<std::size_t>(spanStart_[k])];
            if (s.trigger >= 0 && s.source->cat == category::otherExperiencer && s.end <= end) return true;
        }
        return false;
    }

    // A family-history heading for the whole text, the lines under a "Family History:"
    // heading line up to a blank line or the next heading line, and codes Z80 to Z84.
    void familyPlaces(std::string_view heading, const std::vector<icdMention>& codes) {
        out_.familyPlace.assign(n_, isFamilyHeading(heading) ? 1 : 0);
        bool inBlock = false;
        std::size_t k = 0;
        std::size_t begin = 0;
        while (begin <= text_.size()) {
            std::size_t end = std::min(text_.find('\n', begin), text_.size());
            auto line = text_.substr(begin, end - begin);
            auto last = line.find_last_not_of(" \t\r");
            std::size_t first = k;
            while (k < n_ && tokens_[k].begin < end) ++k;
            if (last == std::string_view::npos) inBlock = false;
            else if (line[last] == ':') inBlock = personSpanWithin(first, k);
            else if (inBlock)
                for (std::size_t j = first; j < k; ++j) out_.familyPlace[j] = 1;
            begin = end + 1;
        }
        for (const auto& code : codes) {
            const auto& key = code.key;
            bool family = key.size() >= 3 && key[0] == 'Z' && key[1] == '8' && key[2] >= '0' && key[2] <= '4';
            if (family)
                for (std::size_t j = code.firstToken; j < code.endToken; ++j) out_.familyPlace[j] = 1;
        }
    }

    static bool isFamilyHeading(std::string_view heading) {
        if (heading.empty()) return false;
        auto tokens = textTokens(heading);
        for (const auto& t : tokens)
            if (familyHeadingWords.contains(t.folded)) return true;
        textContext c;
        analyzer a(heading, tokens, c);
        a.segment();
        a.findSpans();
        return a.personSpanWithin(0, tokens.size());
    }

public:
    // A heading that files its entries as over: "Resolved problems", "Inactive".
    static bool isResolvedHeading(std::string_view heading) {
        if (heading.empty()) return false;
        auto tokens = textTokens(heading);
        for (const auto& t : tokens)
            if (t.folded == U"inactive") return true;
        textContext c;
        analyzer a(heading, tokens, c);
        a.segment();
        a.findSpans();
        for (const auto& s : a.spans_)
            if (s.trigger >= 0 && s.source->cat == category::resolved) return true;
        return false;
    }
};

}  // namespace

std::string_view contextCategoryName(contextCategory c) {
    switch (c) {
    case category::negated: return "negated";
    case category::uncertain: return "uncertain";
    case category::resolved: return "resolved";
    case category::hypothetical: return "hypothetical";
    case category::otherExperiencer: return "other person";
    }
    return "";
}

textContext contextOf(std::string_view text, const std::vector<textToken>& tokens, std::string_view heading,
                      const std::vector<icdMention>& codes) {
    textContext c;
    analyzer(text, tokens, c).run(heading, codes);
    c.resolvedPlace = analyzer::isResolvedHeading(heading);
    return c;
}

bool reaches(const textContext& c, contextCategory category, std::size_t first, std::size_t end) {
    auto index = static_cast<std::size_t>(category);
    for (std::size_t k = first; k < end && k < c.fromBefore.size(); ++k) {
        for (std::int32_t t : {c.fromBefore[k][index], c.fromAfter[k][index]}) {
            if (t < 0) continue;
            const auto& trigger = c.triggers[static_cast<std::size_t>(t)];
            bool inside = trigger.begin >= first && trigger.end <= end && trigger.begin < trigger.end;
            if (category == contextCategory::otherExperiencer || !inside) return true;
        }
    }
    return category == contextCategory::resolved && c.resolvedPlace && first < end;
}

bool aboutOtherPerson(const textContext& c, std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end && k < c.familyPlace.size(); ++k)
        if (c.familyPlace[k]) return true;
    return reaches(c, contextCategory::otherExperiencer, first, end);
}
