#include "automation_walk.h"

#include <gtest/gtest.h>

#include "utf.h"

namespace {

// A small accessibility tree that counts what the walk fetches from it.
struct element {
    automationType type;
    std::string name;
    std::string value;
    std::vector<element> children;
    bool password = false;
    bool multiline = false;
    Rect place{0, 0, 100, 20};
    std::optional<automationGrid> grid;
    std::vector<std::vector<element>> cells;  // grid pattern: rows of cells
    std::vector<element> headers;             // table pattern: column headers
};

element el(automationType type, std::string name, std::vector<element> children = {}) {
    return {type, std::move(name), {}, std::move(children)};
}
element withValue(element e, std::string value) {
    e.value = std::move(value);
    return e;
}
element at(element e, Rect place) {
    e.place = place;
    return e;
}
constexpr automationType pane = static_cast<automationType>(50033);

class fakeNode : public automationNode {
public:
    fakeNode(const std::vector<element>* siblings, std::size_t index, const element& e)
        : siblings_(siblings), index_(index), e_(e) {}

    int controlType() override { return static_cast<int>(e_.type); }
    std::u16string name(std::size_t most) override { return cut(e_.name, most); }
    std::u16string value(std::size_t most) override { return cut(e_.value, most); }
    bool isPassword() override { return e_.password; }
    bool isMultiline() override { return e_.multiline; }
    Rect bounds() override { return e_.place; }
    std::unique_ptr<automationNode> firstChild() override { return nodeAt(&e_.children, 0); }
    std::unique_ptr<automationNode> nextSibling() override { return siblings_ ? nodeAt(siblings_, index_ + 1) : nullptr; }
    std::optional<automationGrid> grid() override { return e_.grid; }
    std::unique_ptr<automationNode> gridItem(int row, int column) override {
        if (row < 0 || std::size_t(row) >= e_.cells.size()) return nullptr;
        return nodeAt(&e_.cells[std::size_t(row)], std::size_t(column), false);
    }
    std::unique_ptr<automationNode> columnHeader(int column) override {
        return nodeAt(&e_.headers, std::size_t(column), false);
    }

private:
    static std::u16string cut(const std::string& s, std::size_t most) {
        std::u16string u = utf16(s);
        if (u.size() > most + 1) u.resize(most + 1);
        return u;
    }
    static std::unique_ptr<automationNode> nodeAt(const std::vector<element>* list, std::size_t i, bool siblings = true) {
        if (i >= list->size()) return nullptr;
        return std::make_unique<fakeNode>(siblings ? list : nullptr, i, (*list)[i]);
    }

    const std::vector<element>* siblings_;
    std::size_t index_;
    const element& e_;
};

automationReading walked(const element& root, const automationLimits& limits = {},
                         const std::function<bool()>& outOfTime = {}) {
    fakeNode node(nullptr, 0, root);
    return walkAutomation(node, limits, outOfTime);
}

std::string described(const automationReading& reading) {
    static const char* kinds[] = {"label", "field", "note", "list", "table", "text", "block"};
    std::string out;
    for (const placedControl& p : reading.found) {
        const chartControl& c = p.control;
        out += std::string(out.empty() ? "" : " | ") + kinds[static_cast<int>(c.kind)];
        if (!c.text.empty()) out += ":" + c.text;
        if (!c.columns.empty()) {
            out += " [";
            for (std::size_t i = 0; i < c.columns.size(); ++i) out += (i ? "," : "") + c.columns[i];
            out += "]";
        }
        for (const auto& row : c.rows) {
            out += " (";
            for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i];
            out += ")";
        }
        if (!p.showsOnlyItsText) out += " *";
    }
    return out;
}

using T = automationType;

element grid(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
    element g = el(T::dataGrid, "");
    g.grid = automationGrid{int(rows.size()), int(headers.size())};
    for (auto& h : headers) g.headers.push_back(el(T::headerItem, h));
    for (auto& r : rows) {
        std::vector<element> line;
        for (auto& cell : r) line.push_back(withValue(el(T::edit, "Row"), cell));
        g.cells.push_back(std::move(line));
    }
    return g;
}

struct mappingCase {
    const char* name;
    element root;
    const char* expected;
};

TEST(automationWalk, mapsElementsToChartControls) {
    element password = withValue(el(T::edit, "PIN"), "1234");
    password.password = true;
    element note = withValue(el(T::edit, "Plan"), "Return in 6 weeks");
    note.multiline = true;
    const mappingCase cases[] = {
        {"a text and its field",
         el(pane, "", {el(T::text, "ICD-10:"), withValue(el(T::edit, "ICD"), "H40.11")}), "label:ICD-10: | field:H40.11"},
        {"a password is never read", el(pane, "", {password, el(T::text, "Done")}), "label:Done"},
        {"a multi-line edit is a note, a combo box a field",
         el(pane, "", {note, withValue(el(T::comboBox, "Eye"), "OD")}), "note:Return in 6 weeks | field:OD"},
        {"a text without a name gives nothing", el(pane, "", {el(T::text, "")}), ""},
        {"a browser's document: the texts below it, not its address",
         el(pane, "", {withValue(el(T::document, "Chart", {el(T::text, "Glaucoma suspect")}), "https://ehr/chart")}),
         "label:Glaucoma suspect"},
        {"an editor's document without elements below: its value",
         el(pane, "", {withValue(el(T::document, "Note"), "Assessment: POAG")}), "note:Assessment: POAG"},
        {"a list's items as rows",
         el(pane, "", {el(T::list, "Problems", {el(T::listItem, "POAG"), el(T::listItem, "Cataract")})}),
         "list (POAG) (Cataract)"},
        {"a data grid's header and items with cells",
         el(pane, "",
            {el(T::dataGrid, "",
                {el(T::header, "", {el(T::headerItem, "Code"), el(T::headerItem, "Problem")}),
                 el(T::dataItem, "r1", {el(T::text, "H40.11"), el(T::text, "POAG")})})}),
         "table [Code,Problem] (H40.11,POAG)"},
        {"a grid pattern: column headers and cell values",
         el(pane, "", {grid({"ICD", "Diagnosis"}, {{"H40.11", "POAG"}, {"H25.9", "Cataract"}})}),
         "table [ICD,Diagnosis] (H40.11,POAG) (H25.9,Cataract)"},
        {"a grid of one column without headers is a list", el(pane, "", {grid({""}, {{"POAG"}, {"Cataract"}})}),
         "list (POAG) (Cataract)"},
        {"a tree's items, each before the items below it",
         el(pane, "",
            {el(T::tree, "",
                {el(T::treeItem, "Eye", {el(T::treeItem, "Glaucoma"), el(T::treeItem, "Cataract")}),
                 el(T::treeItem, "Skin")})}),
         "list (Eye) (Glaucoma) (Cataract) (Skin)"},
        {"an element of another type: its name, which need not be all it shows, and what is below",
         el(pane, "", {el(pane, "Summary", {el(T::text, "IOP 21")})}), "text:Summary * | label:IOP 21"},
        {"unnamed groups are walked through", el(pane, "", {el(pane, "", {el(pane, "", {el(T::text, "Deep")})})}),
         "label:Deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(walked(c.root)), c.expected) << c.name;
}

TEST(automationWalk, keepsThePlacesForReadingOrder) {
    auto reading = walked(el(pane, "", {at(withValue(el(T::edit, ""), "20/40"), {170, 8, 400, 30}),
                                        at(el(T::text, "VA"), {10, 10, 160, 28})}));
    ASSERT_EQ(reading.found.size(), 2u);
    EXPECT_EQ(reading.found[0].place, (Rect{170, 8, 400, 30}));
    auto ordered = inReadingOrder(reading.found);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].kind, controlKind::label);
    EXPECT_EQ(ordered[0].text, "VA");
}

element chainOf(int levels, element leaf) {
    element e = std::move(leaf);
    for (int i = 0; i < levels; ++i) e = el(pane, "", {std::move(e)});
    return e;
}

element flat(std::size_t n) {
    element root = el(pane, "");
    for (std::size_t i = 0; i < n; ++i) root.children.push_back(el(T::text, "t" + std::to_string(i)));
    return root;
}

element longList(std::size_t n) {
    element list = el(T::list, "");
    for (std::size_t i = 0; i < n; ++i) list.children.push_back(el(T::listItem, "r" + std::to_string(i)));
    return el(pane, "", {list});
}

struct boundCase {
    const char* name;
    element root;
    automationLimits limits;
    std::size_t controls;     // controls found
    std::size_t mostFetched;  // elements fetched at most
    bool truncated;
};

automationLimits limitsWith(std::function<void(automationLimits&)> set) {
    automationLimits limits;
    set(limits);
    return limits;
}

TEST(automationWalk, boundsCountEveryElementAndFetchNoMoreThanTheyTake) {
    const boundCase cases[] = {
        {"elements: at the bound", flat(5), limitsWith([](auto& l) { l.elements = 5; }), 5, 5, false},
        {"elements: one past it", flat(6), limitsWith([](auto& l) { l.elements = 5; }), 5, 6, true},
        {"unnamed elements count too: a text below four unnamed panes, at the bound", chainOf(5, el(T::text, "x")),
         limitsWith([](auto& l) { l.elements = 5; }), 1, 5, false},
        {"unnamed elements count too: one pane more", chainOf(6, el(T::text, "x")),
         limitsWith([](auto& l) { l.elements = 5; }), 0, 6, true},
        {"depth: a text at the deepest level", chainOf(4, el(T::text, "x")), limitsWith([](auto& l) { l.depth = 3; }),
         1, 4, false},
        {"depth: one level deeper, not fetched", chainOf(5, el(T::text, "x")),
         limitsWith([](auto& l) { l.depth = 3; }), 0, 4, true},
        {"controls: at the bound", flat(3), limitsWith([](auto& l) { l.controls = 3; }), 3, 3, false},
        {"controls: one past it", flat(4), limitsWith([](auto& l) { l.controls = 3; }), 3, 4, true},
        {"rows: a list at the bound", longList(3), limitsWith([](auto& l) { l.rows = 3; }), 1, 4, false},
        {"rows: a long list is not fetched past the bound", longList(10000), limitsWith([](auto& l) { l.rows = 3; }),
         1, 5, true},
    };
    for (const auto& c : cases) {
        auto reading = walked(c.root, c.limits);
        EXPECT_EQ(reading.found.size(), c.controls) << c.name;
        EXPECT_LE(reading.elements, c.mostFetched) << c.name;
        EXPECT_EQ(reading.truncated, c.truncated) << c.name;
        EXPECT_FALSE(reading.outOfTime) << c.name;
    }
}

TEST(automationWalk, aGridIsReadUpToItsBoundsNotItsSize) {
    element g = grid({"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}});
    g.grid = automationGrid{1000000, 1000};  // what a hostile grid may claim
    auto reading = walked(el(pane, "", {g}), limitsWith([](auto& l) {
                              l.rows = 2;
                              l.columns = 2;
                          }));
    EXPECT_EQ(described(reading), "table [a,b] (1,2) (4,5)");
    EXPECT_TRUE(reading.truncated);
    EXPECT_LE(reading.elements, 7u);
}

TEST(automationWalk, textsAreCutAtTheirBounds) {
    auto limits = limitsWith([](auto& l) {
        l.textChars = 4;
        l.totalChars = 7;
    });
    auto exact = walked(el(pane, "", {el(T::text, "abcd")}), limits);
    EXPECT_EQ(described(exact), "label:abcd");
    EXPECT_FALSE(exact.truncated);
    auto longer = walked(el(pane, "", {el(T::text, "abcde")}), limits);
    EXPECT_EQ(described(longer), "label:abcd");
    EXPECT_TRUE(longer.truncated);
    auto total = walked(el(pane, "", {el(T::text, "abc"), el(T::text, "defg"), el(T::text, "h")}), limits);
    EXPECT_EQ(described(total), "label:abc | label:defg");
    EXPECT_TRUE(total.truncated);
}

TEST(automationWalk, stopsWhenItsTimeIsUpAndKeepsWhatItFound) {
    int asked = 0;
    auto reading = walked(flat(1000), {}, [&] { return ++asked > 3; });
    EXPECT_TRUE(reading.outOfTime);
    EXPECT_TRUE(reading.truncated);
    EXPECT_EQ(reading.elements, 3u);
    EXPECT_EQ(described(reading), "label:t0 | label:t1 | label:t2");
}

}  // namespace
