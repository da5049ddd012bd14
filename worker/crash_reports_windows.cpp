#include "crash_reports_windows.h"

LONG WINAPI endWithoutCrashReport(EXCEPTION_POINTERS* info) {
    UINT code = info && info->ExceptionRecord ? UINT(info->ExceptionRecord->ExceptionCode) : UINT(1);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

void keepChartTextOutOfCrashReports() {
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithoutCrashReport);
    WerSetFlags(werNoHeap);
}
