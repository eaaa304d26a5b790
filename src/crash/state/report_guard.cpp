#include "crash/state/report_guard.h"

#include "crash/state/crash_state.h"

// Crash path: interlocked operations on the guard and its counts, and the
// event only when another thread waits; no lock.

namespace {

// Holds another thread's exception until the report that `owner` has in
// progress ends, or for `boundMs` at most. `ended` is the count of ended
// reports read before the guard was looked at, so a report that ends at any
// moment after that is seen to have ended.
void WaitForReportEnd(LONG ended, uint32_t boundMs) {
  const uint32_t start = MillisecondsTicks();
  for (;;) {
    if (AtomicRead(&TheCrashState.ReportsEnded) != ended ||
        AtomicRead(&TheCrashState.ReportingThread) == 0) {
      return;
    }
    const uint32_t waited = MillisecondsTicks() - start;
    if (waited >= boundMs) return;
    if (!WaitForEvent(TheCrashState.ReportEnded, boundMs - waited)) return;
    // Set, yet the report goes on: the event is still set from the report
    // before, which its next writer resets in a moment.
    YieldToOtherThreads();
  }
}

void WaitBounded(LONG self, LONG owner, LONG ended, uint32_t boundMs) {
  if (owner == 0 || owner == self) return;
  AtomicIncrement(&TheCrashState.WaitsStarted);
  AtomicIncrement(&TheCrashState.ReportWaiters);
  WaitForReportEnd(ended, boundMs);
  AtomicDecrement(&TheCrashState.ReportWaiters);
}

}  // namespace

// A report that follows one that had waiters resets the event they were
// woken by.
bool TakeReportGuard(LONG self, LONG& owner) {
  owner = CompareExchange(&TheCrashState.ReportingThread, self, 0);
  if (owner != 0) return false;
  if (TheCrashState.ReportEndedIsSet) {
    SetEventState(TheCrashState.ReportEnded, false);
    TheCrashState.ReportEndedIsSet = false;
  }
  return true;
}

// The count moves before the waiters are looked at, and a waiter is counted
// before it looks at the count (each with a full barrier): so either the
// waiter sees the report ended, or the report sees the waiter and sets the
// event. A report that nobody waits for makes no call to the platform. The
// event is set before the guard is free, so the next report's reset comes
// after it.
void ReleaseReportGuard() {
  AtomicIncrement(&TheCrashState.ReportsEnded);
  if (AtomicRead(&TheCrashState.ReportWaiters) != 0) {
    SetEventState(TheCrashState.ReportEnded, true);
    TheCrashState.ReportEndedIsSet = true;
  }
  AtomicWrite(&TheCrashState.ReportingThread, 0);
}

void WaitForAnotherThreadsReport(LONG self, LONG owner, LONG ended) {
  WaitBounded(self, owner, ended, kReportWaitBoundMs);
}

// Another thread may take the guard the moment a report ends, so the caller
// tries again after each wait, within the one bound.
bool TakeReportGuardWaiting(LONG self) {
  const uint32_t start = MillisecondsTicks();
  for (;;) {
    const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
    LONG owner = 0;
    if (TakeReportGuard(self, owner)) return true;
    const uint32_t waited = MillisecondsTicks() - start;
    if (owner == self || waited >= kReportWaitBoundMs) return false;
    WaitBounded(self, owner, ended, kReportWaitBoundMs - waited);
  }
}
