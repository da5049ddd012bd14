#include "chart_parts_windows.h"

#include <algorithm>
#include <chrono>

namespace {

bool hasContent(const std::vector<placedControl>& placed) {
    return std::any_of(placed.begin(), placed.end(), [](const placedControl& p) {
        return !p.control.text.empty() || !p.control.rows.empty() || !p.control.columns.empty();
    });
}

// The parts to ask UI Automation about: the whole window when the walk found nothing in
// it (its content may be drawn by a framework that shows it to UI Automation only), else
// the windows the walk could not read.
std::vector<HWND> partsToAutomate(HWND window, const placedReading& walked) {
    if (!hasContent(walked.placed)) return {window};
    return walked.unread;
}

}  // namespace

chartReading orderedReading(placedReading found, chartReadRoute route) {
    chartReading reading;
    reading.exposed = exposedAreas(found.placed);
    reading.controls = inReadingOrder(std::move(found.placed));
    reading.route = route;
    reading.truncated = found.truncated;
    reading.hungControls = found.hungControls;
    reading.failedControls = found.failedControls;
    return reading;
}

std::expected<chartReading, chartReadFailure> readChartWindow(HWND window, const chartReadLimits& limits) {
    auto start = std::chrono::steady_clock::now();
    auto walked = walkChartWindow(window, limits);
    if (!walked) return std::unexpected(walked.error());
    auto parts = partsToAutomate(window, *walked);
    chartReadLimits rest = limits;
    rest.budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (parts.empty() || rest.budget.count() <= 0) return orderedReading(std::move(*walked), chartReadRoute::windowWalk);
    auto automated = readAutomationParts(window, parts, rest);
    if (!automated) {
        if (automated.error() == chartReadFailure::windowGone) return std::unexpected(automated.error());
        // What the walk read still counts; a part left unread is a cut.
        walked->truncated = walked->truncated || automated.error() == chartReadFailure::timedOut;
        return orderedReading(std::move(*walked), chartReadRoute::windowWalk);
    }
    if (!hasContent(automated->placed)) return orderedReading(std::move(*walked), chartReadRoute::windowWalk);
    bool onlyAutomation = !hasContent(walked->placed);
    placedReading joined = std::move(*walked);
    joined.truncated = joined.truncated || automated->truncated;
    if (onlyAutomation) joined.placed.clear();
    joined.placed.insert(joined.placed.end(), std::make_move_iterator(automated->placed.begin()),
                         std::make_move_iterator(automated->placed.end()));
    return orderedReading(std::move(joined), onlyAutomation ? chartReadRoute::automation : chartReadRoute::windowWalk);
}
