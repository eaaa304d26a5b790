#include "crash/entry/unhandled_filter.h"

#include "crash/pure/ignore_filter.h"
#include "crash/report/unhandled_report.h"
#include "crash/report_process/process_handover.h"
#include "crash/report_process/process_writers.h"
#include "crash/report_thread/report_handover.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/platform_records.h"

namespace {

constexpr size_t kFilterThreads =
    sizeof TheCrashState.FilterThreads / sizeof TheCrashState.FilterThreads[0];

// Marks this thread as inside the filter's call of the one it replaced.
// False when it is already: a filter installed after ours, then ours again
// over it, lead in a circle back here, and the circle ends now. With every
// mark taken by other threads at once, the thread goes on unmarked.
bool EnterChain(LONG self, size_t& mark) {
  mark = kFilterThreads;
  for (size_t i = 0; i < kFilterThreads; ++i) {
    if (AtomicRead(&TheCrashState.FilterThreads[i]) == self) return false;
  }
  for (size_t i = 0; i < kFilterThreads; ++i) {
    if (CompareExchange(&TheCrashState.FilterThreads[i], self, 0) == 0) {
      mark = i;
      break;
    }
  }
  return true;
}

void LeaveChain(size_t mark) {
  if (mark < kFilterThreads) AtomicWrite(&TheCrashState.FilterThreads[mark], 0);
}

ReportFiles WriteUnhandledReportHere(CrashReport& report) { return WriteUnhandledReport(report); }

// The report of a recorded code gone unhandled, within the report guard's
// rules (the thread's own report in progress: nothing; another thread's:
// waits, bounded) and the stack's; on the report thread when it runs, so
// that a dump that never ends holds the crash for the bound at most.
void ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (IsIgnoredExceptionCode(pointers->ExceptionRecord->ExceptionCode)) return;
  const LONG self = static_cast<LONG>(CurrentThreadId());
  // The report thread's own (inside the writers) never waits for its report.
  if (IsReportThread(static_cast<uint32_t>(self))) return;
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  if (left < kRecordStackNeed) return;
  if (!TakeReportGuardWaiting(self)) return;

  CrashReport report{.Pointers = pointers,
                     .Time = ReadCrashTime(ReadLocalTime()),
                     .SystemTime = 0,
                     .ProcessId = CurrentProcessId(),
                     .ThreadId = static_cast<uint32_t>(self),
                     .Origin = ReportOrigin::Unhandled,
                     .DumpFits = left >= kDumpStackNeed,
                     .DumpWanted = true,
                     .Details = nullptr,
                     .Detailed = false};
  // Through the report process when its handler runs: no lock of this
  // process's holds the dump then.
  if (ReportProcessTakesReports() && ReportProcessRuns()) {
    WriteUnhandledReport(report, kWritersThroughProcess);
    ReleaseReportGuard();
    return;
  }
  ReportFiles files{};
  const HandOver handed = HandOverReport(report, 0, WriteUnhandledReportHere, files);
  if (handed == HandOver::NotTaken) WriteUnhandledReport(report);
  if (handed != HandOver::Late) ReleaseReportGuard();
}

}  // namespace

LONG WINAPI UnhandledCrashFilter(EXCEPTION_POINTERS* pointers) {
  const auto self = static_cast<LONG>(CurrentThreadId());
  size_t mark = 0;
  if (!EnterChain(self, mark)) return EXCEPTION_CONTINUE_SEARCH;
  if (IsCrashHandlerArmed() && TheCrashState.OptIns != 0) ReportUnhandledException(pointers);
  const PlatformFilter replaced = TheCrashState.ReplacedFilter;
  const LONG result = replaced != nullptr ? replaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
  LeaveChain(mark);
  return result;
}

void RefreshUnhandledFilter() {
  TakeLock(TheCrashState.SettingsLock);
  const bool wanted = IsCrashHandlerArmed() && TheCrashState.OptIns != 0;
  if (wanted && !TheCrashState.FilterInstalled) {
    const PlatformFilter replaced = ReplaceUnhandledFilter(UnhandledCrashFilter);
    // Ours may be back in place without us: a filter that took it away
    // put it back on its own removal. Then ours still replaces what it
    // replaced before.
    if (replaced != UnhandledCrashFilter) TheCrashState.ReplacedFilter = replaced;
    TheCrashState.FilterInstalled = true;
  } else if (!wanted && TheCrashState.FilterInstalled) {
    const PlatformFilter current = ReplaceUnhandledFilter(TheCrashState.ReplacedFilter);
    // Another filter took ours away: it stays, and ours stays callable (it
    // may call ours, which then calls the one ours replaced).
    if (current != UnhandledCrashFilter) ReplaceUnhandledFilter(current);
    TheCrashState.FilterInstalled = false;
  }
  ReleaseLock(TheCrashState.SettingsLock);
}
