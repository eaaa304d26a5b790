#include "crash_handler.h"

#include "crash_dump.h"
#include "crash_log.h"
#include "crash_state.h"
#include "platform_records.h"
#include "pure/ignore_filter.h"

// Runs on the faulting thread at the worst moment of the process. It must
// never allocate, call the C runtime, wait for another report, or handle the
// exception: one short lock for the guard, the two writers, and back.

namespace {

// True when this call won the right to write the one report in progress.
bool TakeReportGuard() {
  TakeLock(TheCrashState.GuardLock);
  const bool won = TheCrashState.ReportInProgress == 0;
  if (won) TheCrashState.ReportInProgress = 1;
  ReleaseLock(TheCrashState.GuardLock);
  return won;
}

void ReleaseReportGuard() {
  TakeLock(TheCrashState.GuardLock);
  TheCrashState.ReportInProgress = 0;
  ReleaseLock(TheCrashState.GuardLock);
}

}  // namespace

LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers) {
  if (IsIgnoredExceptionCode(pointers->ExceptionRecord->ExceptionCode)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // One clock reading, so the record and the dump name carry the same time.
  const CrashTime time = ReadCrashTime(ReadLocalTime());
  // An exception during a report, on any thread and from inside the writers
  // too, passes unrecorded rather than waiting or nesting.
  if (!TakeReportGuard()) return EXCEPTION_CONTINUE_SEARCH;
  WriteCrashLog(pointers, time);
  WriteCrashDump(pointers, time);
  ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}
