#include "automation_walk.h"

#include <algorithm>

#include "utf.h"

namespace {

bool is(int type, automationType wanted) { return type == static_cast<int>(wanted); }

class walk {
public:
    walk(const automationLimits& limits, const std::function<bool()>& outOfTime) : limits_(limits), outOfTime_(outOfTime) {}

    void children(automationNode& parent, int depth) {
        if (depth > limits_.depth) {
            reading.truncated = true;
            return;
        }
        eachChild(parent, [&](automationNode& child) {
            visit(child, depth);
            return true;
        });
    }

    automationReading reading;

private:
    // Whether one more element may be fetched: the time is not up.
    bool mayFetch() {
        if (stopped_) return false;
        if (outOfTime_ && outOfTime_()) {
            reading.outOfTime = reading.truncated = stopped_ = true;
            return false;
        }
        return true;
    }
    // An element fetched counts, whatever it holds; one past the bound is left unread.
    std::unique_ptr<automationNode> fetched(std::unique_ptr<automationNode> node) {
        if (!node) return node;
        if (++reading.elements > limits_.elements) {
            reading.truncated = stopped_ = true;
            return nullptr;
        }
        return node;
    }

    // Visits the children while `visitChild` answers true; none is fetched past that.
    template <class visitor>
    void eachChild(automationNode& parent, visitor&& visitChild) {
        if (!mayFetch()) return;
        for (auto child = fetched(parent.firstChild()); child;) {
            if (!visitChild(*child) || !mayFetch()) return;
            child = fetched(child->nextSibling());
        }
    }

    // A text within the bounds of one text and of the whole walk; empty once they are spent.
    std::string bounded(std::u16string text) {
        if (text.size() > limits_.textChars) {
            text.resize(limits_.textChars);
            reading.truncated = true;
        }
        if (used_ + text.size() > limits_.totalChars) {
            reading.truncated = true;
            return {};
        }
        used_ += text.size();
        return utf8(text);
    }
    std::string nameOf(automationNode& e) { return bounded(e.name(limits_.textChars)); }
    // A cell shows its value where it has one (a grid cell's name often only says where it is).
    std::string cellOf(automationNode& e) {
        std::string value = bounded(e.value(limits_.textChars));
        return value.empty() ? nameOf(e) : value;
    }

    void add(automationNode& e, chartControl control, bool staticText = false, bool onlyItsText = true) {
        if (reading.found.size() >= limits_.controls) {
            reading.truncated = stopped_ = true;
            return;
        }
        reading.found.push_back({e.bounds(), std::move(control), staticText, onlyItsText});
    }

    void visit(automationNode& e, int depth) {
        int type = e.controlType();
        if (is(type, automationType::text)) {
            std::string name = nameOf(e);
            if (!name.empty()) add(e, {controlKind::label, "", std::move(name), {}, {}}, true);
        } else if (is(type, automationType::edit) || is(type, automationType::comboBox)) {
            if (e.isPassword()) return;
            bool note = is(type, automationType::edit) && e.isMultiline();
            add(e, {note ? controlKind::note : controlKind::field, "", bounded(e.value(limits_.textChars)), {}, {}});
        } else if (is(type, automationType::document)) {
            if (e.isPassword()) return;
            // A browser's document holds its text in elements below it (its value is its
            // address); an editor's document holds it as its value.
            std::size_t before = reading.found.size();
            children(e, depth + 1);
            if (reading.found.size() == before && !stopped_)
                add(e, {controlKind::note, "", bounded(e.value(limits_.textChars)), {}, {}});
        } else if (is(type, automationType::list) || is(type, automationType::dataGrid) ||
                   is(type, automationType::table) || is(type, automationType::tree)) {
            addRows(e, type);
        } else {
            std::string name = nameOf(e);
            // The name of an element of another type need not be all it shows.
            if (!name.empty()) add(e, {controlKind::text, "", std::move(name), {}, {}}, false, false);
            children(e, depth + 1);
        }
    }

    void addRows(automationNode& list, int type) {
        chartControl control;
        if (auto grid = list.grid(); grid && grid->rows >= 0 && grid->columns > 0)
            gridRows(list, *grid, control);
        else if (is(type, automationType::tree))
            treeRows(list, 0, control);
        else
            childRows(list, control);
        bool table = !control.columns.empty() ||
                     std::any_of(control.rows.begin(), control.rows.end(), [](const auto& r) { return r.size() > 1; });
        control.kind = table ? controlKind::table : controlKind::list;
        add(list, std::move(control));
    }

    bool roomForRow(const chartControl& control) {
        if (control.rows.size() < limits_.rows) return true;
        reading.truncated = true;
        return false;
    }

    void gridRows(automationNode& grid, const automationGrid& size, chartControl& control) {
        std::size_t columns = static_cast<std::size_t>(size.columns);
        if (columns > limits_.columns) {
            columns = limits_.columns;
            reading.truncated = true;
        }
        std::vector<std::string> headers;
        for (std::size_t c = 0; c < columns && mayFetch(); ++c) {
            auto header = fetched(grid.columnHeader(static_cast<int>(c)));
            headers.push_back(header ? nameOf(*header) : std::string());
        }
        if (std::any_of(headers.begin(), headers.end(), [](const std::string& h) { return !h.empty(); }))
            control.columns = std::move(headers);
        for (int r = 0; r < size.rows && !stopped_ && roomForRow(control); ++r) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < columns && mayFetch(); ++c) {
                auto cell = fetched(grid.gridItem(r, static_cast<int>(c)));
                row.push_back(cell ? cellOf(*cell) : std::string());
            }
            if (!stopped_) control.rows.push_back(std::move(row));
        }
    }

    void childRows(automationNode& list, chartControl& control) {
        eachChild(list, [&](automationNode& child) {
            int type = child.controlType();
            if (is(type, automationType::header)) {
                eachChild(child, [&](automationNode& item) {
                    if (!is(item.controlType(), automationType::headerItem)) return true;
                    if (control.columns.size() < limits_.columns) {
                        control.columns.push_back(nameOf(item));
                        return true;
                    }
                    reading.truncated = true;
                    return false;
                });
            } else if (is(type, automationType::listItem) || is(type, automationType::dataItem)) {
                if (!roomForRow(control)) return false;
                std::vector<std::string> row;
                eachChild(child, [&](automationNode& cell) {
                    if (row.size() < limits_.columns) {
                        row.push_back(cellOf(cell));
                        return true;
                    }
                    reading.truncated = true;
                    return false;
                });
                if (row.empty()) row.push_back(nameOf(child));
                control.rows.push_back(std::move(row));
            }
            return true;
        });
    }

    // A tree's items as the rows of a list: each item, then the items shown below it.
    void treeRows(automationNode& parent, int depth, chartControl& control) {
        if (depth > limits_.depth) {
            reading.truncated = true;
            return;
        }
        eachChild(parent, [&](automationNode& item) {
            if (!is(item.controlType(), automationType::treeItem)) return true;
            if (!roomForRow(control)) return false;
            control.rows.push_back({nameOf(item)});
            treeRows(item, depth + 1, control);
            return true;
        });
    }

    const automationLimits& limits_;
    const std::function<bool()>& outOfTime_;
    std::size_t used_ = 0;
    bool stopped_ = false;
};

}  // namespace

automationReading walkAutomation(automationNode& root, const automationLimits& limits,
                                 const std::function<bool()>& outOfTime) {
    walk w(limits, outOfTime);
    w.children(root, 0);
    return std::move(w.reading);
}
