#include "crash_handler.h"

#include "crash_report.h"
#include "crash_state.h"
#include "first_chance_report.h"
#include "platform_records.h"
#include "pure/ignore_filter.h"
#include "report_guard.h"
#include "report_handover.h"
#include "report_writer.h"
#include "stack_budget.h"
#include "unrecorded_passes.h"

// Runs on the faulting thread at the worst moment of the process. It must
// never allocate, call the C runtime, nest a report in another, start what
// the stack left cannot finish, or handle the exception. With the report
// thread on, the report is handed over (report_handover.cpp).

namespace {

// The report written by the faulting thread itself, as always with the
// report thread off; out of the handler's frame, which the hand-over keeps
// small.
[[gnu::noinline]] LONG ReportOnThisThread(EXCEPTION_POINTERS* pointers) {
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  const LONG self = static_cast<LONG>(CurrentThreadId());
  if (left < kReportWaitStackNeed) return PassUnrecorded(self);

  const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
  if (left < kRecordStackNeed) {
    // Too little stack for a record of its own, but waiting fits.
    WaitForAnotherThreadsReport(self, AtomicRead(&TheCrashState.ReportingThread), ended);
    return PassUnrecorded(self);
  }
  // One clock reading, so the record and the dump name carry the same time.
  const CrashTime time = ReadCrashTime(ReadLocalTime());
  // An exception during a report passes unrecorded: at once on the reporting
  // thread itself (raised inside the writers), after that report on any other.
  LONG owner = 0;
  if (!TakeReportGuard(self, owner)) {
    WaitForAnotherThreadsReport(self, owner, ended);
    return PassUnrecorded(self);
  }
  CrashReport report{pointers,
                     time,
                     CurrentProcessId(),
                     static_cast<uint32_t>(self),
                     ReportOrigin::FirstChance,
                     left >= kDumpStackNeed,
                     true,
                     nullptr};
  // With every report setting at its default, the report is what it always
  // was: its record and its dump.
  if (TheCrashState.OptIns == 0) {
    WriteReportFiles(report);
  } else {
    WriteFirstChanceReport(report);
  }
  ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers) {
  const uint32_t code = pointers->ExceptionRecord->ExceptionCode;
  // A stack overflow is ignored but for the report thread, which writes its
  // report on a stack of its own.
  if (IsIgnoredExceptionCode(code) &&
      (code != kStackOverflowCode || TheCrashState.ReportThreadReady == 0)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (TheCrashState.ReportThreadReady != 0) return HandOverFirstChanceReport(pointers);
  return ReportOnThisThread(pointers);
}
