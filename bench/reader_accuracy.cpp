// Accuracy of the reader's matching with the built-in rules over the chart files of a folder
// (bench/charts): each chart goes through the chart file, its controls, the source kinds and
// the matching, and is held to its "expect:" and "reject:" lines. Prints precision and recall
// per rule and in total, then every miss. Goal: every expected rule found and no rejected
// rule fired. Exit status 2 when a chart file cannot be read or names an unknown rule.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_rules.h"
#include "chart_file.h"
#include "matching.h"

namespace {

struct tally {
    int found = 0;     // expected and fired
    int missed = 0;    // expected, not fired
    int extra = 0;     // fired, not expected
    int rejected = 0;  // of those, fired although the chart rejects it
};

std::string ratio(int part, int whole) {
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(part) / whole);
    return text;
}

bool has(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader_accuracy_bench <folder of .chart files>\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".chart") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    const auto& definitions = builtinDefinitions();
    std::set<std::string> known;
    for (const auto& d : definitions) known.insert(d.id);
    compiledRules rules(definitions);
    std::map<std::string, tally> byRule;
    std::vector<std::string> misses;
    int expectations = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        auto chart = parseChartFile(content.str());
        if (!in || !chart) {
            std::fprintf(stderr, "%s: %s\n", path.string().c_str(), chart ? "cannot be read" : chart.error().c_str());
            return 2;
        }
        for (const auto* list : {&chart->expected, &chart->rejected})
            for (const auto& id : *list)
                if (!known.contains(id)) {
                    std::fprintf(stderr, "%s: unknown rule %s\n", path.string().c_str(), id.c_str());
                    return 2;
                }
        expectations += static_cast<int>(chart->expected.size() + chart->rejected.size());
        auto fired = rules.match(classifyChart(controlsOfChart(*chart)));
        auto name = path.filename().string();
        for (const auto& id : chart->expected) {
            bool hit = has(fired, id);
            (hit ? byRule[id].found : byRule[id].missed)++;
            if (!hit) misses.push_back(name + ": expected " + id + ", not found");
        }
        for (const auto& id : fired) {
            if (has(chart->expected, id)) continue;
            byRule[id].extra++;
            bool rejected = has(chart->rejected, id);
            if (rejected) byRule[id].rejected++;
            misses.push_back(name + ": " + id + " fired" + (rejected ? " although rejected" : " (not listed)"));
        }
    }

    std::printf("%zu charts, %d expect/reject entries, %zu rules\n\n", files.size(), expectations, definitions.size());
    std::printf("%-27s %5s %6s %5s %8s %9s %6s\n", "rule", "found", "missed", "extra", "rejected", "precision", "recall");
    tally total;
    for (const auto& d : definitions) {
        const auto& t = byRule[d.id];
        std::printf("%-27s %5d %6d %5d %8d %9s %6s\n", d.id.c_str(), t.found, t.missed, t.extra, t.rejected,
                    ratio(t.found, t.found + t.extra).c_str(), ratio(t.found, t.found + t.missed).c_str());
        total.found += t.found;
        total.missed += t.missed;
        total.extra += t.extra;
        total.rejected += t.rejected;
    }
    std::printf("%-27s %5d %6d %5d %8d %9s %6s\n", "total", total.found, total.missed, total.extra, total.rejected,
                ratio(total.found, total.found + total.extra).c_str(), ratio(total.found, total.found + total.missed).c_str());
    if (!misses.empty()) {
        std::printf("\n");
        for (const auto& m : misses) std::printf("%s\n", m.c_str());
    }
    bool goal = total.missed == 0 && total.rejected == 0;
    std::printf("\ngoal (every expected rule found, no rejected rule fired): %s\n", goal ? "met" : "NOT met");
    return 0;
}
