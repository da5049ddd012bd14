#include "chart.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<sourceKind, std::string_view>, 6> sourceKindNames{{
    {sourceKind::structuredIcd, "structured_icd"},
    {sourceKind::structuredDiagnosis, "structured_diagnosis"},
    {sourceKind::clinicalControl, "clinical_control"},
    {sourceKind::clinicalTable, "clinical_table"},
    {sourceKind::clinicalLabeled, "clinical_labeled"},
    {sourceKind::visibleBlock, "visible_block"},
}};

}  // namespace

std::string_view sourceKindName(sourceKind kind) {
    for (const auto& [k, name] : sourceKindNames)
        if (k == kind) return name;
    return {};
}

bool sourceKindOfName(std::string_view name, sourceKind& kind) {
    for (const auto& [k, n] : sourceKindNames) {
        if (n == name) {
            kind = k;
            return true;
        }
    }
    return false;
}

namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The words of a caption or header, lower-cased, split at anything but letters and digits.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : lowerAscii(text)) {
        bool part = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
        if (part) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool speaksOfDiagnoses(std::string_view caption) {
    for (const auto& w : wordsOf(caption))
        if (w.starts_with("problem") || w.starts_with("diagnos") || w.starts_with("assessment") ||
            w.starts_with("impression") || w == "dx" || w == "ddx")
            return true;
    return false;
}

bool namesCodes(std::string_view header) {
    for (const auto& w : wordsOf(header))
        if (w.starts_with("icd") || w == "code" || w == "codes") return true;
    return false;
}

// "Label: value": a short label with a letter before the first colon, something after it.
bool hasLabelShape(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 60) return false;
    auto label = text.substr(0, colon);
    if (label.find('\n') != std::string_view::npos) return false;
    bool letter = false;
    for (char c : label) letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
    return letter && !isBlank(text.substr(colon + 1));
}

bool takesCaption(controlKind kind) {
    return kind == controlKind::field || kind == controlKind::note || kind == controlKind::list ||
           kind == controlKind::table;
}

std::string trimmedText(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

class classifier {
public:
    void add(const chartControl& c, const std::string& caption) {
        switch (c.kind) {
        case controlKind::label:
        case controlKind::text: addText(c.text); break;
        case controlKind::field: addField(c.text, caption); break;
        case controlKind::note: push(sourceKind::clinicalControl, c.text, caption); break;
        case controlKind::list: addList(c, caption); break;
        case controlKind::table: addTable(c, caption); break;
        case controlKind::block: push(sourceKind::visibleBlock, c.text, ""); break;
        }
    }

    chartSnapshot snapshot;

private:
    void push(sourceKind kind, std::string_view text, std::string heading) {
        if (isBlank(text)) return;
        snapshot.texts.push_back({kind, std::string(text), std::move(heading)});
    }

    void addText(std::string_view text) {
        push(hasLabelShape(text) ? sourceKind::clinicalLabeled : sourceKind::clinicalControl, text, "");
    }

    void addField(std::string_view value, const std::string& caption) {
        if (isBlank(caption)) return addText(value);
        if (isBlank(value)) return;
        if (namesCodes(caption)) return push(sourceKind::structuredIcd, value, "");
        std::string label = trimmedText(caption);
        if (!label.empty() && label.back() == ':') label.pop_back();
        push(sourceKind::clinicalLabeled, trimmedText(label) + ": " + trimmedText(value), "");
    }

    void addList(const chartControl& c, const std::string& caption) {
        auto kind = speaksOfDiagnoses(caption) ? sourceKind::structuredDiagnosis : sourceKind::clinicalTable;
        for (const auto& row : c.rows)
            for (const auto& cell : row) push(kind, cell, caption);
    }

    void addTable(const chartControl& c, const std::string& caption) {
        bool diagnoses = speaksOfDiagnoses(caption);
        std::string heading = caption;
        for (const auto& header : c.columns) {
            diagnoses = diagnoses || speaksOfDiagnoses(header);
            heading += (heading.empty() ? "" : " | ") + header;
        }
        auto other = diagnoses ? sourceKind::structuredDiagnosis : sourceKind::clinicalTable;
        for (const auto& row : c.rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                bool code = i < c.columns.size() && namesCodes(c.columns[i]);
                push(code ? sourceKind::structuredIcd : other, row[i], heading);
            }
        }
    }
};

}  // namespace

chartSnapshot classifyChart(const std::vector<chartControl>& controls) {
    classifier out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        bool captions = c.kind == controlKind::label && i + 1 < controls.size() &&
                        takesCaption(controls[i + 1].kind) && isBlank(controls[i + 1].caption) && !isBlank(c.text);
        if (captions) {
            out.add(controls[i + 1], c.text);
            ++i;
        } else {
            out.add(c, c.caption);
        }
    }
    return std::move(out.snapshot);
}
