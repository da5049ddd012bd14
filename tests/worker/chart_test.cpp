#include "chart.h"

#include <gtest/gtest.h>

namespace {

chartControl label(std::string text) { return {controlKind::label, "", std::move(text), {}, {}}; }
chartControl field(std::string text) { return {controlKind::field, "", std::move(text), {}, {}}; }
chartControl textOf(controlKind kind, std::string text) { return {kind, "", std::move(text), {}, {}}; }
chartControl table(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
    return {controlKind::table, "", "", std::move(columns), std::move(rows)};
}
chartControl list(std::vector<std::string> entries) {
    chartControl c{controlKind::list, "", "", {}, {}};
    for (auto& e : entries) c.rows.push_back({std::move(e)});
    return c;
}

struct expected {
    sourceKind kind;
    std::string text;
    std::string heading;
    bool operator==(const chartText& t) const { return kind == t.kind && text == t.text && heading == t.heading; }
};

void expectTexts(const std::vector<chartControl>& controls, const std::vector<expected>& want) {
    auto got = classifyChart(controls).texts;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(want[i] == got[i]) << i << ": " << sourceKindName(got[i].kind) << " \"" << got[i].text << "\" / \""
                                       << got[i].heading << "\"";
}

TEST(WorkerChart, ProblemTablesGiveCodesAndDiagnoses) {
    expectTexts({label("Problem list"), table({"ICD-10", "Description"}, {{"H04.123", "Dry eye syndrome"}, {"", "Myopia"}})},
                {{sourceKind::structuredIcd, "H04.123", "Problem list | ICD-10 | Description"},
                 {sourceKind::structuredDiagnosis, "Dry eye syndrome", "Problem list | ICD-10 | Description"},
                 {sourceKind::structuredDiagnosis, "Myopia", "Problem list | ICD-10 | Description"}});
    // The diagnosis column alone marks it, without caption.
    expectTexts({table({"Code", "Diagnosis"}, {{"E11.9", "Type 2 diabetes"}})},
                {{sourceKind::structuredIcd, "E11.9", "Code | Diagnosis"},
                 {sourceKind::structuredDiagnosis, "Type 2 diabetes", "Code | Diagnosis"}});
    expectTexts({label("Medications"), table({"Medication", "Dose"}, {{"Restasis", "1 gtt"}})},
                {{sourceKind::clinicalTable, "Restasis", "Medications | Medication | Dose"},
                 {sourceKind::clinicalTable, "1 gtt", "Medications | Medication | Dose"}});
    expectTexts({label("Orders"), table({"Billing code", "Item"}, {{"92014", "Exam"}})},
                {{sourceKind::structuredIcd, "92014", "Orders | Billing code | Item"},
                 {sourceKind::clinicalTable, "Exam", "Orders | Billing code | Item"}});
}

TEST(WorkerChart, ListsFieldsNotesAndTexts) {
    expectTexts({label("Active Problems"), list({"Blepharitis", " "}), label("Allergies"), list({"Penicillin"})},
                {{sourceKind::structuredDiagnosis, "Blepharitis", "Active Problems"},
                 {sourceKind::clinicalTable, "Penicillin", "Allergies"}});
    expectTexts({label("Lids:"), field("1+ scurf OU"), label("ICD code"), field("H01.003"), label("Empty"), field("  "),
                 field("Cornea: clear"), field("clear")},
                {{sourceKind::clinicalLabeled, "Lids: 1+ scurf OU", ""},
                 {sourceKind::structuredIcd, "H01.003", ""},
                 {sourceKind::clinicalLabeled, "Cornea: clear", ""},
                 {sourceKind::clinicalControl, "clear", ""}});
    expectTexts({label("Assessment"), textOf(controlKind::note, "Dry eye OU.\nPlan: AT QID")},
                {{sourceKind::clinicalControl, "Dry eye OU.\nPlan: AT QID", "Assessment"}});
    // A label followed by a text is no caption; labels and texts stand as they are.
    expectTexts({label("Visit: 05/02/2025"), textOf(controlKind::text, "Save"), label("Exam"), label("BP: 120/80"),
                 textOf(controlKind::text, "10:30"), textOf(controlKind::block, "Harlow, Edith"), textOf(controlKind::block, "")},
                {{sourceKind::clinicalLabeled, "Visit: 05/02/2025", ""},
                 {sourceKind::clinicalControl, "Save", ""},
                 {sourceKind::clinicalControl, "Exam", ""},
                 {sourceKind::clinicalLabeled, "BP: 120/80", ""},
                 {sourceKind::clinicalControl, "10:30", ""},
                 {sourceKind::visibleBlock, "Harlow, Edith", ""}});
    // A control that already has a caption keeps it; the label before it stands alone.
    chartControl captioned = field("20/20");
    captioned.caption = "VA OD";
    expectTexts({label("Vision"), captioned},
                {{sourceKind::clinicalControl, "Vision", ""}, {sourceKind::clinicalLabeled, "VA OD: 20/20", ""}});
}

}  // namespace
