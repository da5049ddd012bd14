#pragma once
// The worker holds chart text in its memory: a crash must not leave it in a report.
//
// Decisions:
// - The process's error mode asks for no fault dialog (SEM_NOGPFAULTERRORBOX), and a
//   top-level exception filter of ours ends the process at once with the exception's code:
//   Windows Error Reporting is reached through the system's default filter, which then never
//   runs, so no report and no dump is made of an unhandled exception.
// - A failure that bypasses exception filters (a fail-fast: a corrupt heap found by the
//   system, a broken stack cookie) goes to Error Reporting directly; for those the process
//   asks that no heap be collected (WerSetFlags with WER_FAULT_REPORTING_FLAG_NOHEAP), so
//   the chart text on the heap stays out of the report.
// - Nothing is written to the registry (the exclusion list of WerAddExcludedApplication
//   is per user, not per process, and outlives the worker).
#include <windows.h>

// Called first thing at the worker's start.
void keepChartTextOutOfCrashReports();

// Error Reporting's process settings (werapi.h, exported by kernel32), declared here as
// published: MinGW's werapi.h does not compile on its own.
extern "C" {
__declspec(dllimport) HRESULT WINAPI WerSetFlags(DWORD flags);
__declspec(dllimport) HRESULT WINAPI WerGetFlags(HANDLE process, DWORD* flags);
}
inline constexpr DWORD werNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP

// The filter installed by keepChartTextOutOfCrashReports.
LONG WINAPI endWithoutCrashReport(EXCEPTION_POINTERS* info);
