#include "chart_file.h"

#include <utility>

#include "format.h"

#include "text.h"

namespace {

using failure = std::unexpected<std::string>;

std::string_view trim(std::string_view s) {
    auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> cellsOf(std::string_view line) {
    std::vector<std::string> cells;
    std::size_t begin = 0;
    while (true) {
        auto bar = line.find('|', begin);
        cells.emplace_back(trim(line.substr(begin, bar == std::string_view::npos ? std::string_view::npos : bar - begin)));
        if (bar == std::string_view::npos) return cells;
        begin = bar + 1;
    }
}

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        auto begin = text.find_first_not_of(" \t", i);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", begin);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(begin, end - begin));
        i = end;
    }
    return words;
}

std::string atLine(std::size_t line, std::string_view what) { return fmt("line %v: %v", line, what); }

// Starts the section a "[...]" line names.
std::expected<chartSection, std::string> sectionOf(std::string_view line) {
    auto inside = trim(line.substr(1, line.size() - 2));
    auto space = inside.find_first_of(" \t");
    auto name = inside.substr(0, space);
    std::string caption(space == std::string_view::npos ? std::string_view{} : trim(inside.substr(space)));
    chartSection s{};
    if (name == "problems" && caption.empty()) {
        s.type = chartSection::kind::problems;
        s.columns = {"Code", "Description"};
    } else if (name == "table") {
        s.type = chartSection::kind::table;
    } else if (name == "list") {
        s.type = chartSection::kind::list;
    } else if (name == "fields" && caption.empty()) {
        s.type = chartSection::kind::fields;
    } else if (name == "note") {
        s.type = chartSection::kind::note;
    } else if (name == "painted" && caption.empty()) {
        s.type = chartSection::kind::painted;
    } else {
        return failure(fmt("unknown section %v", trim(line)));
    }
    s.caption = std::move(caption);
    return s;
}

std::expected<void, std::string> headerLine(chartDocument& chart, std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return failure("expected \"key: value\" or a [section] line");
    auto key = trim(line.substr(0, colon));
    auto value = trim(line.substr(colon + 1));
    auto once = [&](std::string& field) -> std::expected<void, std::string> {
        if (!field.empty()) return failure(fmt("%v given twice", key));
        field = value;
        return {};
    };
    if (key == "title") return once(chart.title);
    if (key == "header") return once(chart.header);
    if (key == "expect" || key == "reject") {
        auto& ids = key == "expect" ? chart.expected : chart.rejected;
        for (auto& id : wordsOf(value)) ids.push_back(std::move(id));
        return {};
    }
    return failure(fmt("unknown key \"%v\"", key));
}

std::expected<void, std::string> sectionLine(chartSection& s, std::string_view raw) {
    auto line = trim(raw);
    if (s.type == chartSection::kind::note || s.type == chartSection::kind::painted) {
        if (!s.text.empty() || !line.empty()) s.text += std::string(raw.substr(0, raw.find_last_not_of(" \t\r") + 1)) + "\n";
        return {};
    }
    if (line.empty() || line.front() == '#') return {};
    switch (s.type) {
    case chartSection::kind::problems: {
        auto cells = cellsOf(line);
        if (cells.size() != 2) return failure("a problem is written \"<ICD-10 code> | <description>\"");
        if (!cells[0].empty() && !icdKey(cells[0])) return failure(fmt("\"%v\" is not an ICD-10 code", cells[0]));
        if (cells[1].empty()) return failure("a problem needs a description");
        s.rows.push_back(std::move(cells));
        return {};
    }
    case chartSection::kind::table: {
        auto cells = cellsOf(line);
        if (s.columns.empty()) {
            s.columns = std::move(cells);
        } else if (cells.size() != s.columns.size()) {
            return failure(fmt("%v cells in a table of %v columns", cells.size(), s.columns.size()));
        } else {
            s.rows.push_back(std::move(cells));
        }
        return {};
    }
    case chartSection::kind::list: s.rows.push_back({std::string(line)}); return {};
    case chartSection::kind::fields: {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty())
            return failure("a field is written \"<label>: <value>\"");
        s.rows.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        return {};
    }
    case chartSection::kind::note:
    case chartSection::kind::painted: break;
    }
    return {};
}

std::expected<void, std::string> finishSection(chartSection& s) {
    while (s.text.ends_with("\n")) s.text.pop_back();
    if (s.type == chartSection::kind::table && s.columns.empty())
        return failure(fmt("table \"%v\" has no column headers", s.caption));
    return {};
}

}  // namespace

std::expected<chartDocument, std::string> parseChartFile(std::string_view text) {
    chartDocument chart;
    std::optional<chartSection> section;
    std::size_t sectionStart = 0;
    auto closeSection = [&]() -> std::expected<void, std::string> {
        if (!section) return {};
        if (auto ok = finishSection(*section); !ok) return failure(atLine(sectionStart, ok.error()));
        chart.sections.push_back(std::move(*section));
        section.reset();
        return {};
    };
    std::size_t number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        begin = end + 1;
        ++number;
        if (line.find('\0') != std::string_view::npos) return failure(atLine(number, "holds a NUL character"));
        auto content = trim(line);
        if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
            auto next = sectionOf(content);
            if (!next) return failure(atLine(number, next.error()));
            if (auto ok = closeSection(); !ok) return failure(ok.error());
            section = std::move(*next);
            sectionStart = number;
            continue;
        }
        if (section) {
            if (auto ok = sectionLine(*section, line); !ok) return failure(atLine(number, ok.error()));
            continue;
        }
        if (content.empty() || content.front() == '#') continue;
        if (auto ok = headerLine(chart, content); !ok) return failure(atLine(number, ok.error()));
    }
    if (auto ok = closeSection(); !ok) return failure(ok.error());
    return chart;
}

std::vector<chartControl> controlsOfChart(const chartDocument& chart) {
    std::vector<chartControl> controls;
    auto label = [&](std::string text) {
        if (!text.empty()) controls.push_back({controlKind::label, "", std::move(text), {}, {}});
    };
    if (!chart.header.empty()) controls.push_back({controlKind::text, "", chart.header, {}, {}});
    for (const auto& s : chart.sections) {
        switch (s.type) {
        case chartSection::kind::problems:
            label("Problem list");
            controls.push_back({controlKind::table, "", "", s.columns, s.rows});
            break;
        case chartSection::kind::table:
            label(s.caption);
            controls.push_back({controlKind::table, "", "", s.columns, s.rows});
            break;
        case chartSection::kind::list:
            label(s.caption);
            controls.push_back({controlKind::list, "", "", {}, s.rows});
            break;
        case chartSection::kind::fields:
            for (const auto& row : s.rows) {
                label(row[0]);
                controls.push_back({controlKind::field, "", row[1], {}, {}});
            }
            break;
        case chartSection::kind::note:
            label(s.caption);
            controls.push_back({controlKind::note, "", s.text, {}, {}});
            break;
        case chartSection::kind::painted: controls.push_back({controlKind::block, "", s.text, {}, {}}); break;
        }
    }
    return controls;
}
