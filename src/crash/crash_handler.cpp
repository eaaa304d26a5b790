#include "crash_handler.h"

#include "crash_dump.h"
#include "crash_log.h"
#include "crash_state.h"
#include "platform_records.h"
#include "pure/ignore_filter.h"
#include "stack_budget.h"

// Runs on the faulting thread at the worst moment of the process. It must
// never allocate, call the C runtime, nest a report in another, start what
// the stack left cannot finish, or handle the exception.

namespace {

// What is left of the calling thread's stack below `local`, less the pages
// the platform keeps at its bottom.
uint32_t StackLeftBelow(const void* local) {
  const uintptr_t below = StackBytesBelow(local);
  return below > kStackGuardReserve ? static_cast<uint32_t>(below - kStackGuardReserve) : 0;
}

// True when this thread won the right to write the one report in progress;
// otherwise `owner` is the thread whose report it is. A report that follows
// one that had waiters resets the event they were woken by.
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

// Holds another thread's exception until the report that `owner` has in
// progress ends, or for kReportWaitBoundMs at most. `ended` is the count of
// ended reports read before the guard was looked at, so a report that ends
// at any moment after that is seen to have ended.
void WaitForReportEnd(LONG ended) {
  const uint32_t start = MillisecondsTicks();
  for (;;) {
    if (AtomicRead(&TheCrashState.ReportsEnded) != ended ||
        AtomicRead(&TheCrashState.ReportingThread) == 0) {
      return;
    }
    const uint32_t waited = MillisecondsTicks() - start;
    if (waited >= kReportWaitBoundMs) return;
    if (!WaitForEvent(TheCrashState.ReportEnded, kReportWaitBoundMs - waited)) return;
    // Set, yet the report goes on: the event is still set from the report
    // before, which its next writer resets in a moment.
    YieldToOtherThreads();
  }
}

void WaitForAnotherThreadsReport(LONG self, LONG owner, LONG ended) {
  if (owner == 0 || owner == self) return;
  AtomicIncrement(&TheCrashState.WaitsStarted);
  AtomicIncrement(&TheCrashState.ReportWaiters);
  WaitForReportEnd(ended);
  AtomicDecrement(&TheCrashState.ReportWaiters);
}

}  // namespace

LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers) {
  if (IsIgnoredExceptionCode(pointers->ExceptionRecord->ExceptionCode)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  if (left < kReportWaitStackNeed) return EXCEPTION_CONTINUE_SEARCH;

  const LONG self = static_cast<LONG>(CurrentThreadId());
  const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
  if (left < kRecordStackNeed) {
    // Too little stack for a record of its own, but waiting fits.
    WaitForAnotherThreadsReport(self, AtomicRead(&TheCrashState.ReportingThread), ended);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // One clock reading, so the record and the dump name carry the same time.
  const CrashTime time = ReadCrashTime(ReadLocalTime());
  // An exception during a report passes unrecorded: at once on the reporting
  // thread itself (raised inside the writers), after that report on any other.
  LONG owner = 0;
  if (!TakeReportGuard(self, owner)) {
    WaitForAnotherThreadsReport(self, owner, ended);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  WriteCrashLog(pointers, time);
  if (left >= kDumpStackNeed) WriteCrashDump(pointers, time);
  ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}
