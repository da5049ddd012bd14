// reader_why: why the reader's rules fire on a chart, or do not. For each chart file
// (.chart) or plain text file it prints each text's segments, the triggers found with what
// they reach, every candidate mention with whether it counted and why, and the rules that
// fire.
//
//   reader_why [--definitions FILE.json] [--kind KIND] [--each-line] FILE...
//
// The definitions are a published list (schema 2): a JSON list of definitions, an object
// with "definitions", or a whole configuration with "matchingRules". Without them, the
// built-in rules. A plain text file is one text of KIND (default clinical_control); "-"
// reads standard input. With --each-line every line of a plain text file is a text of its
// own, and only the rules that fire on it are printed: "<line number>\t<rule id> ...".
// Exit status 2 when a file cannot be read.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_rules.h"
#include "chart_file.h"
#include "matching.h"

namespace {

std::optional<std::string> readAll(const std::string& path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::expected<std::vector<definition>, std::string> loadDefinitions(const std::string& path) {
    auto text = readAll(path);
    if (!text) return std::unexpected("cannot read " + path);
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(path + ": not JSON");
    if (json.is_object() && json.contains("matchingRules")) json = json["matchingRules"];
    if (json.is_object() && json.contains("definitions")) json = json["definitions"];
    auto parsed = parseDefinitions(json);
    if (!parsed) return std::unexpected(path + ": " + parsed.error());
    return parsed;
}

std::string words(const chartExplanation::text& t, std::size_t begin, std::size_t end) {
    if (begin >= end) return "";
    return t.source->text.substr(t.tokens[begin].begin, t.tokens[end - 1].end - t.tokens[begin].begin);
}

std::string_view directionName(triggerDirection d) {
    switch (d) {
    case triggerDirection::forward: return "forward";
    case triggerDirection::backward: return "backward";
    case triggerDirection::both: return "both ways";
    }
    return "";
}

void printText(std::size_t index, const chartExplanation::text& t) {
    std::printf("text %zu [%s]%s%s\n", index + 1, std::string(sourceKindName(t.source->kind)).c_str(),
                t.source->heading.empty() ? "" : " under ", t.source->heading.c_str());
    const auto& c = t.context;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= t.tokens.size(); ++i) {
        if (i < t.tokens.size() && c.sentence[i] == c.sentence[begin]) continue;
        std::printf("  segment: %s\n", words(t, begin, i).c_str());
        begin = i;
    }
    for (const auto& trigger : c.triggers) {
        std::printf("  trigger \"%s\" (%s, %s)", trigger.phrase.c_str(),
                    std::string(contextCategoryName(trigger.category)).c_str(),
                    std::string(directionName(trigger.direction)).c_str());
        if (trigger.backBegin < trigger.backEnd) std::printf(" reaches back \"%s\"", words(t, trigger.backBegin, trigger.backEnd).c_str());
        if (trigger.foreBegin < trigger.foreEnd) std::printf(" reaches \"%s\"", words(t, trigger.foreBegin, trigger.foreEnd).c_str());
        if (trigger.backBegin >= trigger.backEnd && trigger.foreBegin >= trigger.foreEnd) std::printf(" reaches nothing");
        std::printf("\n");
    }
}

void explainChart(const std::string& name, const compiledRules& rules, const chartSnapshot& chart) {
    auto e = rules.explain(chart);
    std::printf("== %s\n", name.c_str());
    for (std::size_t i = 0; i < e.texts.size(); ++i) printText(i, e.texts[i]);
    for (const auto& m : e.mentions) {
        const auto& t = e.texts[m.text];
        std::printf("  mention %s clause %zu \"%s\" in text %zu: \"%s\" %s\n", m.definition.c_str(), m.clause + 1,
                    m.term.c_str(), m.text + 1, words(t, m.first, m.end).c_str(),
                    m.verdict == mentionVerdict::counted ? "counted"
                                                         : ("not counted: " + std::string(mentionVerdictText(m.verdict))).c_str());
    }
    std::printf("  fires:");
    for (const auto& id : e.fired) std::printf(" %s", id.c_str());
    std::printf("%s\n", e.fired.empty() ? " nothing" : "");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<definition> definitions = builtinDefinitions();
    sourceKind kind = sourceKind::clinicalControl;
    std::vector<std::string> files;
    bool eachLine = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--each-line") {
            eachLine = true;
            continue;
        }
        if (arg == "--definitions" && i + 1 < argc) {
            auto loaded = loadDefinitions(argv[++i]);
            if (!loaded) {
                std::fprintf(stderr, "reader_why: %s\n", loaded.error().c_str());
                return 2;
            }
            definitions = std::move(*loaded);
        } else if (arg == "--kind" && i + 1 < argc) {
            if (!sourceKindOfName(argv[++i], kind)) {
                std::fprintf(stderr, "reader_why: unknown source kind %s\n", argv[i]);
                return 2;
            }
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: reader_why [--definitions FILE.json] [--kind KIND] [--each-line] FILE...\n");
        return 2;
    }
    compiledRules rules(std::move(definitions));
    for (const auto& file : files) {
        auto text = readAll(file);
        if (!text) {
            std::fprintf(stderr, "reader_why: cannot read %s\n", file.c_str());
            return 2;
        }
        if (eachLine) {
            std::istringstream lines(*text);
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                std::printf("%d\t", number);
                auto ids = rules.match(chartSnapshot{{{kind, line, ""}}});
                for (std::size_t k = 0; k < ids.size(); ++k) std::printf("%s%s", k ? " " : "", ids[k].c_str());
                std::printf("\n");
            }
        } else if (file.ends_with(".chart")) {
            auto chart = parseChartFile(*text);
            if (!chart) {
                std::fprintf(stderr, "reader_why: %s: %s\n", file.c_str(), chart.error().c_str());
                return 2;
            }
            explainChart(file, rules, classifyChart(controlsOfChart(*chart)));
        } else {
            explainChart(file, rules, chartSnapshot{{{kind, *text, ""}}});
        }
    }
    return 0;
}
