// The worker's opt-out of crash reports, through the declarations we made of Error
// Reporting's interface: the settings hold in the process afterwards.
#include <gtest/gtest.h>

#include "crash_reports_windows.h"

namespace {

TEST(workerCrashReports, noFaultDialogOurFilterEndsTheProcessAndNoHeapIsCollected) {
    UINT modeBefore = SetErrorMode(0);
    SetErrorMode(modeBefore);
    LPTOP_LEVEL_EXCEPTION_FILTER filterBefore = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(filterBefore);

    keepChartTextOutOfCrashReports();
    UINT mode = SetErrorMode(0);
    LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(filterBefore);
    SetErrorMode(modeBefore);
    EXPECT_TRUE(mode & SEM_NOGPFAULTERRORBOX);
    EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS);
    EXPECT_EQ(filter, &endWithoutCrashReport);
    DWORD flags = 0;
    HRESULT asked = WerGetFlags(GetCurrentProcess(), &flags);
    if (SUCCEEDED(asked)) {
        EXPECT_TRUE(flags & werNoHeap);
    }
    EXPECT_EQ(WerSetFlags(0), S_OK) << "the entry point exists under the name we declared";
}

}  // namespace
