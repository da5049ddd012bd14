#include "chart_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "builtin_rules.h"
#include "matching.h"

namespace {

TEST(WorkerChartFile, ParsesEverySection) {
    auto chart = parseChartFile(
        "# a comment\n"
        "title: Chart - Doe\r\n"
        "header: Doe, Jane  MRN 1\n"
        "expect: dry-eye-disease  blepharitis\n"
        "reject: macular-amd\n"
        "\n"
        "[problems]\n"
        "H04.123 | Dry eye syndrome\n"
        " | Myopia\n"
        "[table Medications]\n"
        "Medication | Dose\n"
        "# not a row\n"
        "Restasis | 1 gtt |\n"
        "[list Allergies]\n"
        "Penicillin\n"
        "[fields]\n"
        "Lids: 1+ scurf\n"
        "Blank:\n"
        "[note Assessment / Plan]\n"
        "\n"
        "#1 Dry eye OU.\n"
        "\n"
        "Plan: AT QID   \n"
        "\n"
        "[painted]\n"
        "Doe, Jane\n");
    ASSERT_FALSE(chart) << "a row with three cells in a table of two columns";
    EXPECT_EQ(chart.error(), "line 13: 3 cells in a table of 2 columns");

    chart = parseChartFile(
        "title: Chart - Doe\n"
        "header: Doe, Jane  MRN 1\n"
        "expect: dry-eye-disease  blepharitis\n"
        "reject: macular-amd\n"
        "[problems]\n"
        "H04.123 | Dry eye syndrome\n"
        " | Myopia\n"
        "[table Medications]\n"
        "Medication | Dose\n"
        "Restasis | 1 gtt\n"
        "[list Allergies]\n"
        "Penicillin\n"
        "[fields]\n"
        "Lids: 1+ scurf\n"
        "Blank:\n"
        "[note Assessment / Plan]\n"
        "\n"
        "#1 Dry eye OU.\n"
        "\n"
        "Plan: AT QID   \n"
        "\n"
        "[painted]\n"
        "Doe, Jane");
    ASSERT_TRUE(chart) << chart.error();
    EXPECT_EQ(chart->title, "Chart - Doe");
    EXPECT_EQ(chart->expected, (std::vector<std::string>{"dry-eye-disease", "blepharitis"}));
    EXPECT_EQ(chart->rejected, (std::vector<std::string>{"macular-amd"}));
    ASSERT_EQ(chart->sections.size(), 6u);
    EXPECT_EQ(chart->sections[0].rows, (std::vector<std::vector<std::string>>{{"H04.123", "Dry eye syndrome"}, {"", "Myopia"}}));
    EXPECT_EQ(chart->sections[1].caption, "Medications");
    EXPECT_EQ(chart->sections[1].columns, (std::vector<std::string>{"Medication", "Dose"}));
    EXPECT_EQ(chart->sections[3].rows, (std::vector<std::vector<std::string>>{{"Lids", "1+ scurf"}, {"Blank", ""}}));
    EXPECT_EQ(chart->sections[4].text, "#1 Dry eye OU.\n\nPlan: AT QID");
    EXPECT_EQ(chart->sections[5].text, "Doe, Jane");

    auto controls = controlsOfChart(*chart);
    std::vector<controlKind> kinds;
    for (const auto& c : controls) kinds.push_back(c.kind);
    using k = controlKind;
    EXPECT_EQ(kinds, (std::vector<controlKind>{k::text, k::label, k::table, k::label, k::table, k::label, k::list, k::label,
                                               k::field, k::label, k::field, k::label, k::note, k::block}));
    EXPECT_EQ(controls[1].text, "Problem list");
}

TEST(WorkerChartFile, ErrorsNameTheLine) {
    struct row {
        std::string text;
        const char* error;
    };
    for (const auto& r : std::initializer_list<row>{
             {"title: a\n[foo]\n", "line 2: unknown section [foo]"},
             {"title: a\n[problems x]\n", "line 2: unknown section [problems x]"},
             {"title: a\ntitle: b\n", "line 2: title given twice"},
             {"colour: blue\n", "line 1: unknown key \"colour\""},
             {"just text\n", "line 1: expected \"key: value\" or a [section] line"},
             {"[problems]\nH04.123 Dry eye\n", "line 2: a problem is written \"<ICD-10 code> | <description>\""},
             {"[problems]\nDry | eye\n", "line 2: \"Dry\" is not an ICD-10 code"},
             {"[problems]\nH04.123 |\n", "line 2: a problem needs a description"},
             {"[fields]\nno colon here\n", "line 2: a field is written \"<label>: <value>\""},
             {"title: a\n[table Meds]\n\n[fields]\n", "line 2: table \"Meds\" has no column headers"},
             {std::string("[note]\na\0b\n", 11), "line 2: holds a NUL character"},
         }) {
        auto chart = parseChartFile(r.text);
        ASSERT_FALSE(chart) << r.text;
        EXPECT_EQ(chart.error(), r.error);
    }
}

// The committed sample charts load, and the built-in rules find in each what it expects.
TEST(WorkerChartFile, SampleChartsMeetTheirExpectations) {
    compiledRules rules(builtinDefinitions());
    for (const char* name : {"amd", "dry-eye", "negated", "family-history", "painted-amd", "painted-dry-eye"}) {
        std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/tests/charts/" + name + ".chart", std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::stringstream content;
        content << in.rdbuf();
        auto chart = parseChartFile(content.str());
        ASSERT_TRUE(chart) << name << ": " << chart.error();
        auto matched = rules.match(classifyChart(controlsOfChart(*chart)));
        for (const auto& id : chart->expected)
            EXPECT_NE(std::find(matched.begin(), matched.end(), id), matched.end()) << name << " misses " << id;
        for (const auto& id : chart->rejected)
            EXPECT_EQ(std::find(matched.begin(), matched.end(), id), matched.end()) << name << " fires " << id;
    }
}

}  // namespace
