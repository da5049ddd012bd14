#pragma once
#include <string>
#include <string_view>
#include <vector>

// What the reader sees of a chart: the texts of the window in front, each with the kind
// of place it came from. Rules may be limited to some of these kinds.
enum class sourceKind {
    structuredIcd,         // a code field, or a cell of an ICD/code column
    structuredDiagnosis,   // an entry of a diagnosis or problem list
    clinicalControl,       // free text such as an assessment or plan note
    clinicalTable,         // any other table cell
    clinicalLabeled,       // a "Label: value" pair or a labelled field
    visibleBlock,          // painted text, read by text recognition
};

// The names the matching definitions use ("structured_icd", ...).
std::string_view sourceKindName(sourceKind kind);
// The kind of a name; false when the name is none of the six.
bool sourceKindOfName(std::string_view name, sourceKind& kind);

struct chartText {
    sourceKind kind;
    std::string text;  // as the window shows it (UTF-8), letter case kept
    // The caption of the list, table or note it came from, and a table cell's column
    // headers: context such as a family-history heading.
    std::string heading;
};

struct chartSnapshot {
    std::vector<chartText> texts;
};

// The controls of a chart window as the reader finds them, in reading order, before they
// are sorted into source kinds. The Win32 walk, UI Automation and the chart file all give
// this shape, so that one classification serves them all (classifyChart).
enum class controlKind {
    label,  // a static label; labels the next field, list or table
    field,  // a single-line edit or value
    note,   // a multi-line edit
    list,   // a list box: rows of one cell
    table,  // a list view with columns
    text,   // any other exposed text (window texts, buttons, group boxes)
    block,  // painted text (text recognition)
};

struct chartControl {
    controlKind kind = controlKind::text;
    std::string caption;                         // the label before it, if any
    std::string text;                            // label, field, note, text, block
    std::vector<std::string> columns;            // table headers
    std::vector<std::vector<std::string>> rows;  // list (one cell each) and table rows
};

// Sorts the controls' texts into source kinds:
// - a label right before a field, note, list or table that has no caption becomes its
//   caption (and gives no text of its own);
// - a table is a diagnosis table when its caption or a column header speaks of problems,
//   diagnoses, assessment or impression. A cell of a column whose header names an ICD or
//   code column is structured_icd; the other cells are structured_diagnosis in a diagnosis
//   table and clinical_table in any other;
// - a list entry is structured_diagnosis under a caption that speaks of problems,
//   diagnoses, assessment or impression, else clinical_table;
// - a field is clinical_labeled as "Caption: value", or structured_icd with the value alone
//   when its caption names an ICD or code; a field without caption is read as a text;
// - a note is clinical_control;
// - a label not used as a caption, and a text, are clinical_labeled when they have the
//   "Label: value" shape (a label of letters before a colon, a value after it), else
//   clinical_control;
// - a block is visible_block.
// Texts that are empty or only white space are left out. List entries and table cells
// carry their caption (and a cell the table's column headers) as heading, a note its
// caption.
chartSnapshot classifyChart(const std::vector<chartControl>& controls);
