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

// True when this thread won the right to write the one report in progress;
// otherwise `owner` is the thread whose report it is (`self` when it is the
// caller's own, which must never wait for itself).
bool TakeReportGuard(LONG self, LONG& owner);

// Ends the report: wakes the threads that wait for it, then frees the guard.
void ReleaseReportGuard();

// Holds the caller until the report that `owner` has in progress ends, or
// for kReportWaitBoundMs at most; returns at once when `owner` is 0 or the
// caller itself. `ended` is ReportsEnded as read before the guard was looked
// at, so that a report that ends at any moment after that is seen to end.
void WaitForAnotherThreadsReport(LONG self, LONG owner, LONG ended);

// Takes the guard, waiting for the reports of other threads to end first,
// for kReportWaitBoundMs in all at most. False when the bound passed, or at
// once when the caller's own report is in progress.
bool TakeReportGuardWaiting(LONG self);
