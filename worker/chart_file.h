#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "chart.h"

// A chart file: one patient's chart as the chart program shows it, in a small readable
// text format (UTF-8). Outside notes and painted text, lines beginning with "#" are
// comments. Before the first section:
//
//   title: <window title>
//   header: <the patient header line>
//   expect: <rule id> <rule id> ...    rules the chart must trigger (accuracy benchmark)
//   reject: <rule id> <rule id> ...    rules it must not trigger
//
// Sections, each up to the next "[" line:
//
//   [problems]              problem list: "<ICD-10 code> | <description>" per line (the code
//                           may be left empty, never malformed)
//   [table <caption>]       a table: first line the column headers, then rows; cells split at "|"
//   [list <caption>]        a list: one entry per line
//   [fields]                labelled fields: "<label>: <value>" per line
//   [note <caption>]        a free-text note; its lines as written (blank lines kept inside)
//   [painted]               text drawn on the window, not exposed to other programs
//
// Cells and values are trimmed of surrounding spaces. Blank lines outside notes and
// painted text are ignored; a table row has as many cells as the table has columns.
struct chartSection {
    enum class kind { problems, table, list, fields, note, painted } type;
    std::string caption;                         // table, list, note
    std::vector<std::string> columns;            // table (problems: "Code", "Description")
    std::vector<std::vector<std::string>> rows;  // problems, table, list (one cell), fields (label, value)
    std::string text;                            // note and painted: lines joined with "\n"
};

struct chartDocument {
    std::string title;
    std::string header;
    std::vector<std::string> expected;  // rule ids
    std::vector<std::string> rejected;  // rule ids
    std::vector<chartSection> sections;
};

// The error names the line: "line 12: unknown section [foo]".
std::expected<chartDocument, std::string> parseChartFile(std::string_view text);

// The controls the chart program makes for the document, in the order the reader finds
// them: the header as text; a label with each problem list ("Problem list"), table, list
// and note caption before it; a label and a field for each labelled field; painted text
// as a block.
std::vector<chartControl> controlsOfChart(const chartDocument& chart);
