// The report guard: one report at a time in the whole process, whichever
// way it came (an exception's first chance, an unhandled exception, a
// host's request), and the bounded wait of the threads that meet one.
#pragma once

#include <cstdint>

#include "platform/win32_platform.h"

// How long a thread waits for the report in progress to end. A whole report
// of the usual dump types takes well under a second under Wine on x86; a
// 64-bit one under Wine 8 takes 1 to 3 s alone and was seen to take over
// 10 s with the machine's every core busy: 30 s covers that three times
// over. A report that waits on a lock the waiting thread holds (the loader's
// or the heap's, taken when it faulted) never ends; then the waiting thread
// goes on after 30 s, and its exception ends the process as it would have
// without the recorder, late but surely.
constexpr uint32_t kReportWaitBoundMs = 30000;

// True when this thread won the right to write the one report in progress,
// whose bound then starts; otherwise `owner` is the thread whose report it is
// (`self` when it is the caller's own, which must never wait for itself).
bool TakeReportGuard(LONG self, LONG& owner);

// The milliseconds left before the report in progress passes its bound; 0
// once it has.
uint32_t TimeLeftOfReport();

// Ends the report: wakes the threads that wait for it, then frees the guard.
// After an unload that met the report, the report process's handler is let
// go first (asked to end, and taking no more reports).
void ReleaseReportGuard();

// Holds the caller until the report that `owner` has in progress ends, or
// for kReportWaitBoundMs at most; returns at once when `owner` is 0 or the
// caller itself, or when that report is past its bound already. `ended` is
// ReportsEnded as read before the guard was looked at, so that a report that
// ends at any moment after that is seen to end. True when the report was
// left past its bound meanwhile: then the caller's own exception need not
// pass unrecorded behind it.
bool WaitForAnotherThreadsReport(LONG self, LONG owner, LONG ended);

// Takes the guard, waiting for the reports of other threads to end first,
// for kReportWaitBoundMs in all at most and never for a report past its
// bound. False when the bound passed, when the report in progress is past
// its own, or at once when the caller's own report is in progress.
bool TakeReportGuardWaiting(LONG self);

// Gives the guard up for a report that goes on past its bound on the report
// thread (`writer`), which ends it there without the guard: the threads that
// wait are woken, and the next report may start.
void LeaveReportPastBound(LONG writer);

// For an unload: takes the guard for good, at once, when no report is in
// progress and none is past its bound; false otherwise (nothing taken).
bool TakeReportGuardForUnload(LONG self);

// Then, with the guard still held: wakes the threads that wait for a report,
// and returns once they have gone (a second at most), so that none runs the
// module's code when it is unloaded.
void EndReportWaitsForUnload();
