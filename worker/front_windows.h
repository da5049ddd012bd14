#pragma once
// What the worker's loop asks of the screen: what is in front, and a reading of the chart
// when one is due. Joins discovery, the window reading and the sorting into source kinds.
#include <windows.h>

#include "chart_read_windows.h"
#include "chart_window_windows.h"
#include "session.h"

class frontReader {
public:
    frontReader(DWORD workerProcessId, DWORD hostProcessId);

    chartView look();
    // Reads the chart `view` names; a chart that is no longer the one in front fails.
    chartReadResult read(const chartView& view);

private:
    chartDiscoverySettings settings_;
    chartWindow last_;
};
