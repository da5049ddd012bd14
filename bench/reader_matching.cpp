// Time of the reader's matching on texts made to be hard: 1 MB of chart prose with the
// built-in rules, 256 KB of repeated negation cues and of relatives, and the largest rule
// set the definitions' limits allow on an 8 KB text. bench/reader-matching.sh runs it; goals
// 100 ms, 50 ms, 50 ms and 50 ms, natively on one core. Prints the best of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "builtin_rules.h"
#include "matching.h"

namespace {

using clockType = std::chrono::steady_clock;

struct timing {
    double ms = 1e18;
    std::size_t fired = 0;
};

timing bestOf(const compiledRules& rules, const chartSnapshot& chart) {
    timing t;
    for (int run = 0; run < 5; ++run) {
        auto start = clockType::now();
        t.fired = rules.match(chart).size();
        t.ms = std::min(t.ms, std::chrono::duration<double, std::milli>(clockType::now() - start).count());
    }
    return t;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

chartSnapshot oneText(sourceKind kind, std::string text) {
    chartSnapshot chart;
    chart.texts.push_back({kind, std::move(text), ""});
    return chart;
}

void report(const char* what, timing t, double goal) {
    std::printf("%-58s %9.1f ms  (goal %4.0f ms, %s; %zu rules fire)\n", what, t.ms, goal, t.ms <= goal ? "met" : "NOT MET",
                t.fired);
}

// 128 definitions of 32 all_terms clauses of 32 terms each: the most the limits allow, with
// terms the text is made of (within 64 tokens they are found, within one never).
std::vector<definition> largestRuleSet(int within) {
    std::vector<definition> out;
    for (int d = 0; d < 128; ++d) {
        definition def;
        def.id = "d" + std::to_string(d);
        for (int c = 0; c < 32; ++c) {
            clause cl;
            cl.mode = clauseMode::allTerms;
            cl.withinTokens = within;
            for (int t = 0; t < 32; ++t) cl.terms.push_back("w" + std::to_string((d * 7 + c * 3 + t) % 64));
            def.clauses.push_back(cl);
        }
        out.push_back(def);
    }
    return out;
}

}  // namespace

int main() {
    compiledRules builtin(builtinDefinitions());
    std::string prose = repeated(
        "Pt presents for annual exam. Denies pain, photophobia and flashes; no history of glaucoma. "
        "Lids: mild anterior blepharitis OU, collarettes. Cornea: 1+ SPK inferior OU, TBUT 6 sec. "
        "Lens: 2+ NS OU. Posterior pole: no heme, CWS, drusen. Mother had AMD, treated with injections. "
        "Assessment: 1) Dry eye syndrome 2) MGD OU. Plan: warm compresses, AT qid, RTC 6 months.\n",
        1 << 20);
    report("1 MB of chart prose, built-in rules", bestOf(builtin, oneText(sourceKind::clinicalControl, prose)), 100);
    std::string cues = repeated("no no not denies ", 256 << 10) + " dry eye";
    report("256 KB of negation cues, built-in rules", bestOf(builtin, oneText(sourceKind::clinicalControl, cues)), 50);
    std::string relatives = repeated("mother sister father with ", 256 << 10) + " AMD";
    report("256 KB of relatives, built-in rules", bestOf(builtin, oneText(sourceKind::clinicalControl, relatives)), 50);
    std::string labels = repeated("a: b - c: ? (1) #2 ", 256 << 10);
    report("256 KB of labels, enumerations and questions", bestOf(builtin, oneText(sourceKind::clinicalLabeled, labels)), 50);
    std::string clauses = repeated("no dry eye, drusen is but mild 2+ SPK and had ", 256 << 10);
    report("256 KB of lists, verbs, grades and terminators", bestOf(builtin, oneText(sourceKind::clinicalControl, clauses)), 50);
    compiledRules largest(largestRuleSet(1));
    std::string words;
    for (int i = 0; words.size() < (8 << 10); ++i) words += "w" + std::to_string((i * 13) % 64) + " ";
    words.resize(8 << 10);
    report("largest rule set (128 x 32 x 32, within 1) on 8 KB", bestOf(largest, oneText(sourceKind::clinicalControl, words)), 50);
    compiledRules widest(largestRuleSet(64));
    report("largest rule set (128 x 32 x 32, within 64) on 8 KB", bestOf(widest, oneText(sourceKind::clinicalControl, words)), 50);
    return 0;
}
