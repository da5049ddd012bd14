#pragma once
// Matching a chart against definitions (definitions.h).
//
// Texts. Every chart text is cut into tokens as text.h describes; a term, variant or code
// of a clause is cut the same way when the rules are compiled. Matching happens inside one
// text: tokens of two texts are never consecutive.
//
// Clause modes:
// - icd_exact: a code in the text whose key equals the clause's ("H35.3" matches "H35.3"
//   and "H353", not "H35.31"). icd_prefix: a code whose key begins with the clause's
//   ("H35.3" matches "H35.31", "H3531" and "H353"; "H35.31" does not match "H353").
// - phrase: a variant occurs as consecutive tokens. With typoTolerance, a variant token of
//   five or more letters also matches a token one edit away (an insertion, deletion,
//   substitution or swap of adjacent characters); shorter tokens and tokens with digits
//   match exactly. With uppercaseDiagnosisLabel the occurrence counts only where no letter
//   of it is written in lower case and it stands in a structured_diagnosis text or in the
//   label of a clinical_labeled text (the part before its first ":").
// - all_terms: one occurrence of every term lies within a window of `withinTokens`
//   consecutive tokens (from the first token of the earliest to the last token of the
//   latest occurrence). any_terms: at least `minimum` different terms do.
//
// What counts for a rule. Every text goes through the context engine (context.h), whose
// trigger table (context.cpp) names negated, uncertain, resolved, hypothetical and
// another person's findings. A mention counts for a definition of the patient's own
// conditions when it is affirmed, about the patient and present:
// - not negated ("no", "denies", "without", "negative for", "free of", "ruled out",
//   "fails to reveal", "not seen", "absent", "none" ...);
// - not resolved ("resolved", "healed", "no longer", "s/p", "status post"), nor listed under a
//   heading that files it as over ("Resolved problems", "Inactive"). "History of X" with no
//   resolution counts, and so does a "Past ocular history" entry: chronic eye conditions
//   persist;
// - not naming a removal: a mention followed at once by "surgery", "extraction",
//   "extracted", "removal", "removed", "excision", "excised" or "sx" is a procedure
//   ("cataract extraction 2019"); pseudophakia is no cataract;
// - not hypothetical ("if", "return if", "watch for", "risk of", "to prevent",
//   "precautions", "should" when its sentence later names an onset: "should pain develop");
// - not uncertain ("possible", "suspect", "questionable", "r/o", "rule out", "cannot rule
//   out", "?", "vs", "evaluate for"). "Probable" and "likely" name a working diagnosis and
//   count;
// - not another person's (below).
// A trigger inside the mention itself changes nothing: a variant that names the uncertain
// or negated form is its own finding ("glaucoma suspect", "no ocular disease"). Phrases
// that hold a trigger word but name no absence negate nothing and end every reach they
// meet ("no change in", "not improved", "no relief", "not resolved", "could not", "not
// only"). "Without difficulty" does negate: the difficulty is absent; so does "no new":
// none has appeared ("No new drusen").
//
// Reach. A trigger reaches forward, backward or both:
// - Forward over a list of findings joined by commas, "and", "or", "nor" and "/", up to a
//   terminator ("but", "however", "except", "aside from", "other than", "who", "which",
//   "presents", "secondary to", "due to", "positive for", "personal history", "otherwise",
//   "reports", "complains", "recommend" ...), a trigger of the same category, or the end of
//   the sentence: "Posterior pole: no heme, CWS, drusen" negates all three. A terminator
//   inside a later item of the list makes that item a clause of its own, which the reach
//   leaves: "No allergy, tearing due to dry eye" keeps the tearing. So does a verb in a later
//   item ("is", "was", "has", "had", "shows" ...: "No fever and the pain was controlled")
//   unless the finding's status follows it ("No heme or drusen is seen"), and, in an item
//   after a comma, a grade or an affirming word ("No SPK, 2+ NS", "No drusen, stable AMD",
//   "No pain, mild photophobia"; not "no mild or moderate drusen").
// - Backward over its own list item and the items joined to it by "and", "or", "nor" or
//   "/", not over a comma: "drusen and RPE changes not seen" negates both, "Dry eye OU,
//   drusen not seen" keeps the dry eye. A backward-only trigger first in its item (after
//   words such as "now", "OU", a date at most) reaches the item before: "Anterior
//   blepharitis, now resolved", "Chalazion, resolved with compresses"; "free" does not
//   ("Pneumonia, free air under the diaphragm").
// - "s/p", "status post", "suspect", "vs" and a relative without a verb reach their own
//   item only; so do the marks "?" and "(-)": right after a word about its item ("drusen
//   (-)", "AMD?"), else about the next ("ROS: (-) flashes", "?glaucoma").
// Sentences end at ".", ";", "!", "?", a line end, a tab, a run of three or more spaces, an
// enumeration ("1)", "#3", "2." and "- " at a line's start) and before a section label: a
// word group of up to five words at a part's start followed by ":" ("Plan:", "RTC:",
// "Lids/Lashes:"), or else the one word written before the colon ("Pinguecula  F/U: none"
// labels "F/U"). A trigger in a label reaches over its whole value ("Denies: pain,
// itching"); a trigger that is the whole label too ("Resolved: chalazion"). A value that is
// only "no", "none", "negative", "neg", "nil", "denies", "denied", "absent", "0", "-",
// "(-)", or one negated, resolved or uncertain trigger ("ruled out", "resolved", "?"),
// with or without a laterality, applies to the label alone: "Diabetes: none". The dot of a
// code or a number ("H35.31", "0.5") and the colon of a time ("10:30") end nothing.
//
// Another person. A mention is another person's (family history) when a trigger of that
// category reaches it — a family-history phrase ("family history", "FHx", "FH", "in the
// family") to the end of its sentence, a relative followed by "had", "has", "with", "w/",
// "diagnosed", "dx", "hx" or "history" to the end of its sentence, else a relative in the
// same item ("AMD (mother)"); "pt" and "patient" end such a reach — or when it stands:
// - in the lines after a heading line that names family history ("Family History:" alone
//   on its line) up to a blank line or the next line that ends with ":";
// - in a text whose heading (the caption it was listed under) names family history or a
//   relative ("Family history", "Relation");
// - in a code of the ICD-10 family-history block Z80 to Z84 (not Z79, not Z85).
// Definitions with familyHistory true count only another person's mentions that are not
// negated ("No family history of AMD" counts for neither); all others count none of them.
//
// A definition matches a chart when one of its clauses matches counting only the texts of
// its allowed source kinds and only the mentions that count. The result lists the matched
// definitions' ids by priority (1 first), ties in definition order.
//
// Cost. Every step is linear in the chart's tokens: the context engine compares each token
// with at most the longest trigger, all terms of all definitions are found in one walk of
// one trie per text position (bounded by the longest term), codes are found under each of
// their prefixes, and an all_terms / any_terms clause is one sweep over the term
// occurrences of each text.
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "context.h"
#include "definitions.h"

// Why a mention counted for a definition or did not.
enum class mentionVerdict {
    counted, negated, uncertain, resolved, hypothetical, procedure, otherPerson, notFamily, notUpperCaseLabel,
    sourceNotAllowed
};
std::string_view mentionVerdictText(mentionVerdict v);

// What matching saw in a chart, for the tool that shows why a rule fired or did not.
struct chartExplanation {
    struct text {
        const chartText* source;
        std::vector<textToken> tokens;
        textContext context;
    };
    struct mention {
        std::string definition;
        std::size_t clause;  // 0-based
        std::string term;    // as the definition writes it
        std::size_t text, first, end;
        mentionVerdict verdict;
    };
    std::vector<text> texts;
    std::vector<mention> mentions;
    std::vector<std::string> fired;  // as match() returns them
};

// Definitions made ready for matching once per configuration: terms, variants and codes are
// folded and cut into tokens here, so matching a chart only cuts the chart's texts.
class compiledRules {
public:
    explicit compiledRules(std::vector<definition> definitions);
    ~compiledRules();
    compiledRules(compiledRules&&) noexcept;
    compiledRules& operator=(compiledRules&&) noexcept;

    // The ids of the definitions the chart matches, by priority, ties in definition order.
    std::vector<std::string> match(const chartSnapshot& chart) const;
    // Everything the matching saw: texts with their context, every mention and its verdict.
    chartExplanation explain(const chartSnapshot& chart) const;
    const std::vector<definition>& definitions() const;

    struct compiled;

private:
    std::unique_ptr<compiled> rules_;
};

// Compiles and matches once; for repeated charts keep a compiledRules.
std::vector<std::string> matchChart(const std::vector<definition>& definitions, const chartSnapshot& chart);
