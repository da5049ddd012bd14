#include "reading_order.h"

#include <gtest/gtest.h>

namespace {

placedControl at(Rect place, controlKind kind, std::string text, bool staticText = false) {
    chartControl c;
    c.kind = kind;
    c.text = std::move(text);
    return {place, std::move(c), staticText};
}

placedControl staticAt(Rect place, std::string text) { return at(place, controlKind::label, std::move(text), true); }

std::string order(const std::vector<chartControl>& controls) {
    static const char* kinds[] = {"label", "field", "note", "list", "table", "text", "block"};
    std::string out;
    for (const auto& c : controls) out += std::string(out.empty() ? "" : ", ") + kinds[static_cast<int>(c.kind)] + ":" + c.text;
    return out;
}

struct orderCase {
    const char* name;
    std::vector<placedControl> placed;
    const char* expected;
};

TEST(readingOrder, linesTopToBottomAndLeftToRightWithStaticsLabellingWhatFollows) {
    const orderCase cases[] = {
        {"a label beside its field, the field a little higher",
         {at({170, 8, 400, 30}, controlKind::field, "20/40"), staticAt({10, 10, 160, 28}, "VA")},
         "label:VA, field:20/40"},
        {"a control that begins at the middle of the first is on the next line",
         {staticAt({10, 10, 160, 30}, "VA"), at({170, 20, 400, 40}, controlKind::field, "20/40")},
         "label:VA, field:20/40"},
        {"one pixel above the middle is on the same line",
         {at({10, 19, 160, 40}, controlKind::field, "left"), at({170, 10, 400, 30}, controlKind::field, "right")},
         "field:left, field:right"},
        {"a static before another static is a text",
         {staticAt({10, 10, 400, 30}, "DOE, JANE"), staticAt({10, 40, 400, 58}, "Problem list"),
          at({10, 60, 400, 200}, controlKind::table, "")},
         "text:DOE, JANE, label:Problem list, table:"},
        {"a static last is a text", {staticAt({10, 10, 400, 30}, "Signed")}, "text:Signed"},
        {"a static before a button text is a text",
         {staticAt({10, 10, 400, 30}, "Status"), at({10, 40, 100, 60}, controlKind::text, "Save")},
         "text:Status, text:Save"},
        {"labels before notes and lists",
         {staticAt({10, 10, 400, 30}, "Plan"), at({10, 40, 400, 100}, controlKind::note, "Return"),
          staticAt({10, 110, 400, 130}, "Allergies"), at({10, 140, 400, 200}, controlKind::list, "")},
         "label:Plan, note:Return, label:Allergies, list:"},
        {"equal places keep the walk's order",
         {at({10, 10, 100, 30}, controlKind::text, "first"), at({10, 10, 100, 30}, controlKind::text, "second")},
         "text:first, text:second"},
        {"empty places (no size) still take their turn",
         {at({0, 0, 0, 0}, controlKind::text, "b"), at({0, 0, 0, 0}, controlKind::text, "a")}, "text:b, text:a"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(order(inReadingOrder(c.placed)), c.expected) << c.name;
}

TEST(readingOrder, exposedAreasAreThoseOfControlsWhoseShownTextWasRead) {
    placedControl ownClass = at({10, 200, 400, 300}, controlKind::text, "Summary panel");
    ownClass.showsOnlyItsText = false;
    placedControl unreadTable = at({10, 300, 400, 400}, controlKind::table, "");
    placedControl rows = at({10, 400, 400, 500}, controlKind::list, "");
    rows.control.rows = {{"Penicillin"}};
    placedControl headers = at({10, 500, 400, 600}, controlKind::table, "");
    headers.control.columns = {"Code"};
    const std::vector<placedControl> placed = {
        at({10, 10, 160, 30}, controlKind::field, "20/40"),
        at({10, 40, 160, 60}, controlKind::field, ""),   // an empty field shows nothing to read
        at({10, 70, 10, 90}, controlKind::label, "VA"),  // no width
        ownClass, unreadTable, rows, headers,
    };
    EXPECT_EQ(exposedAreas(placed), (std::vector<Rect>{{10, 10, 160, 30}, {10, 400, 400, 500}, {10, 500, 400, 600}}));
}

}  // namespace
