#include "front_windows.h"

#include <chrono>

namespace {

std::int64_t unixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

frontReader::frontReader(DWORD workerProcessId, DWORD hostProcessId) {
    settings_.workerProcessId = workerProcessId;
    settings_.hostProcessId = hostProcessId;
}

chartView frontReader::look() {
    auto found = findForegroundChart(settings_);
    chartView view;
    switch (found.kind) {
    case foregroundKind::none:
        return view;
    case foregroundKind::ownApp:
        view.inFront = chartView::front::ownApp;
        return view;
    case foregroundKind::chart:
        break;
    }
    last_ = found.chart;
    view.inFront = chartView::front::chart;
    view.windowId = chartWindowIdentityText(found.chart.identity);
    // The title is where a health-record program names the patient whose chart it shows.
    view.patientKey = found.chart.title;
    view.client = found.chart.client;
    view.covered = found.chart.covered;
    return view;
}

chartReadResult frontReader::read(const chartView& view) {
    chartReadResult result;
    result.startedAt = unixMs();
    auto started = std::chrono::steady_clock::now();
    if (view.inFront != chartView::front::chart || chartWindowIdentityText(last_.identity) != view.windowId ||
        !chartWindowCurrent(last_.identity)) {
        result.result = chartReadResult::outcome::failed;
        return result;
    }
    auto reading = readChartWindow(last_.identity.window);
    result.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (!reading) {
        result.result = reading.error() == chartReadFailure::timedOut ? chartReadResult::outcome::timedOut
                                                                      : chartReadResult::outcome::failed;
        return result;
    }
    result.controls = static_cast<std::int64_t>(reading->controls.size());
    result.snapshot = classifyChart(reading->controls);
    return result;
}
