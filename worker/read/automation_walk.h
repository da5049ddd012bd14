#pragma once
// What the reader makes of an accessibility tree (UI Automation's elements): chart
// controls with their places, within bounds that count every element fetched. The tree is
// seen through automationNode, so that the mapping runs anywhere; the Windows side only
// answers its questions (chart_automation_windows.cpp).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reading_order.h"
#include "rect.h"

// UI Automation's control type identifiers, the ones the reader tells apart.
enum class automationType : int {
    comboBox = 50003,
    edit = 50004,
    listItem = 50007,
    list = 50008,
    text = 50020,
    tree = 50023,
    treeItem = 50024,
    dataGrid = 50028,
    dataItem = 50029,
    document = 50030,
    header = 50034,
    headerItem = 50035,
    table = 50036,
};

// The rows and columns a grid says it has (its grid pattern).
struct automationGrid {
    int rows = 0;
    int columns = 0;
};

// One element, as the walk asks it. Every call may cross into the chart's program.
class automationNode {
public:
    virtual ~automationNode() = default;
    virtual int controlType() = 0;
    // The element's name or value, at most `most` + 1 UTF-16 units (one more than `most`
    // tells that the text is longer).
    virtual std::u16string name(std::size_t most) = 0;
    virtual std::u16string value(std::size_t most) = 0;
    virtual bool isPassword() = 0;
    virtual bool isMultiline() = 0;
    virtual Rect bounds() = 0;
    // Children one at a time, so that no more are fetched than the walk takes.
    virtual std::unique_ptr<automationNode> firstChild() = 0;
    virtual std::unique_ptr<automationNode> nextSibling() = 0;
    // The grid pattern, when the element has one, and one of its cells.
    virtual std::optional<automationGrid> grid() = 0;
    virtual std::unique_ptr<automationNode> gridItem(int row, int column) = 0;
    // The header of a column (table pattern); nothing when the element has none.
    virtual std::unique_ptr<automationNode> columnHeader(int column) = 0;
};

struct automationLimits {
    std::size_t elements = 4000;       // elements fetched, named or not, cells and headers too
    int depth = 16;                    // levels below the element the walk starts from
    std::size_t controls = 400;        // controls found
    std::size_t textChars = 8192;      // UTF-16 units of one text or cell
    std::size_t rows = 500;            // rows of one list, tree or table
    std::size_t columns = 32;          // columns of one table
    std::size_t totalChars = 1u << 20; // UTF-16 units of the whole walk
};

struct automationReading {
    std::vector<placedControl> found;
    bool truncated = false;   // a bound cut something off
    bool outOfTime = false;   // the walk stopped because its time was up
    std::size_t elements = 0; // elements fetched
};

// Walks the children of `root` (the element of a window part, not itself read). `outOfTime`
// is asked before every element fetched; once it answers true the walk stops and keeps
// what it found. Passwords are never read.
automationReading walkAutomation(automationNode& root, const automationLimits& limits,
                                 const std::function<bool()>& outOfTime);
