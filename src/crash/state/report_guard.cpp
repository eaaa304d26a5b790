#include "crash/state/report_guard.h"

#include "crash/pure/handover_section.h"
#include "crash/state/crash_state.h"
#include "platform/shared_fields.h"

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

// True when the wait began, and the report was left past its bound while
// it lasted. A report past its bound is not waited for.
bool WaitBounded(LONG self, LONG owner, LONG ended, uint32_t boundMs) {
  if (owner == 0 || owner == self || TimeLeftOfReport() == 0) return false;
  AtomicIncrement(&TheCrashState.WaitsStarted);
  AtomicIncrement(&TheCrashState.ReportWaiters);
  const LONG left = AtomicRead(&TheCrashState.ReportsLeft);
  WaitForReportEnd(ended, boundMs);
  AtomicDecrement(&TheCrashState.ReportWaiters);
  return AtomicRead(&TheCrashState.ReportsLeft) != left;
}

}  // namespace

// A report that follows one that had waiters resets the event they were
// woken by.
bool TakeReportGuard(LONG self, LONG& owner) {
  owner = CompareExchange(&TheCrashState.ReportingThread, self, 0);
  if (owner != 0) return false;
  // Never 0, which stands for a report whose deadline is not written yet.
  AtomicWrite(&TheCrashState.ReportDeadline,
              static_cast<LONG>((MillisecondsTicks() + kReportWaitBoundMs) | 1));
  if (TheCrashState.ReportEndedIsSet) {
    SetEventState(TheCrashState.ReportEnded, false);
    TheCrashState.ReportEndedIsSet = false;
  }
  return true;
}

// The end of a report clears its deadline before the guard is free, so a
// deadline that has passed is that of the report still in progress; 0 is
// one just begun.
uint32_t TimeLeftOfReport() {
  const auto deadline = static_cast<uint32_t>(AtomicRead(&TheCrashState.ReportDeadline));
  if (deadline == 0) return kReportWaitBoundMs;
  const auto left = static_cast<int32_t>(deadline - MillisecondsTicks());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

namespace {

// The end of a report that an unload met (which kept the module loaded under
// it): the report process's handler, left to that report, is asked to end,
// as the report thread ends on its own after it; nothing is handed over to
// it from now on. A stop, a section write and a set event, no wait: the
// handler ends by itself, and a later arming (of the module loaded again)
// finds it gone and starts another.
void LetReportProcessGo() {
  HandoverSection* const section = TheCrashState.Handover;
  if (section == nullptr) return;
  AtomicWrite(&TheCrashState.ReportProcessReady, 0);
  WriteShared(section->Stop, 1);
  SetEventState(TheCrashState.HandoverWork, true);
}

}  // namespace

// The count moves before the waiters are looked at, and a waiter is counted
// before it looks at the count (each with a full barrier): so either the
// waiter sees the report ended, or the report sees the waiter and sets the
// event. A report that nobody waits for makes no call to the platform. The
// event is set before the guard is free, so the next report's reset comes
// after it.
void ReleaseReportGuard() {
  if (AtomicRead(&TheCrashState.KeptAfterUnload) != 0) LetReportProcessGo();
  AtomicIncrement(&TheCrashState.ReportsEnded);
  if (AtomicRead(&TheCrashState.ReportWaiters) != 0) {
    SetEventState(TheCrashState.ReportEnded, true);
    TheCrashState.ReportEndedIsSet = true;
  }
  AtomicWrite(&TheCrashState.ReportDeadline, 0);
  AtomicWrite(&TheCrashState.ReportingThread, 0);
}

bool WaitForAnotherThreadsReport(LONG self, LONG owner, LONG ended) {
  return WaitBounded(self, owner, ended, kReportWaitBoundMs);
}

// Another thread may take the guard the moment a report ends, so the caller
// tries again after each wait, within the one bound; a report that holds the
// guard past its own bound (its writer waits for ever) ends the tries.
bool TakeReportGuardWaiting(LONG self) {
  const uint32_t start = MillisecondsTicks();
  for (;;) {
    const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
    LONG owner = 0;
    if (TakeReportGuard(self, owner)) return true;
    const uint32_t waited = MillisecondsTicks() - start;
    if (owner == self || waited >= kReportWaitBoundMs || TimeLeftOfReport() == 0) return false;
    WaitBounded(self, owner, ended, kReportWaitBoundMs - waited);
  }
}

// Marked overdue before the guard is free, so that the next report to take
// it sees the dump that it must not wait for.
void LeaveReportPastBound(LONG writer) {
  AtomicWrite(&TheCrashState.OverdueReport, writer);
  AtomicIncrement(&TheCrashState.ReportsLeft);
  ReleaseReportGuard();
}

bool TakeReportGuardForUnload(LONG self) {
  LONG owner = 0;
  if (!TakeReportGuard(self, owner)) return false;
  if (AtomicRead(&TheCrashState.OverdueReport) == 0) return true;
  ReleaseReportGuard();
  return false;
}

// The count moves and the event is set as at a report's end, but the guard
// is never free again: an exception already on its way into the handler
// finds it held, past its bound, and passes without a wait.
void EndReportWaitsForUnload() {
  constexpr uint32_t kWaitersLeaveMs = 1000;
  AtomicWrite(&TheCrashState.ReportDeadline, static_cast<LONG>((MillisecondsTicks() - 2) | 1));
  AtomicIncrement(&TheCrashState.ReportsEnded);
  SetEventState(TheCrashState.ReportEnded, true);
  const uint32_t start = MillisecondsTicks();
  while (AtomicRead(&TheCrashState.ReportWaiters) != 0 &&
         MillisecondsTicks() - start < kWaitersLeaveMs) {
    SleepMilliseconds(1);
  }
}
