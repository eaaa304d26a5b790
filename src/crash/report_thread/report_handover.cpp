#include "crash/report_thread/report_handover.h"

#include "crash/pure/ignore_filter.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/writers/platform_records.h"

namespace {

// A job's state, in the interlocked Job::State; each change is one
// exchange, so the report thread and the waiting thread never both decide.
constexpr LONG kIdle = 0;
constexpr LONG kHandedOver = 1;  // waiting for the report thread to take it
constexpr LONG kTaken = 2;       // the report thread writes it; its thread waits
constexpr LONG kWritten = 3;     // written; its thread ends the report
constexpr LONG kLeft = 4;        // its thread went on at the bound; the report thread ends it

// The one report handed over, touched only under the report guard: by the
// thread that holds it, then by the report thread that it hands it to (and
// by that thread alone once the report is past its bound).
struct Job {
  CrashReport Report;
  // The report's exception, copied from the thread it describes; its
  // Pointers point here.
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  EXCEPTION_POINTERS Pointers;
  uint64_t SystemTime;
  ReportWriter Write;
  ReportFiles Files;
  volatile LONG State;
};
Job TheJob;

// How often a waiting thread looks whether the report thread still runs: it
// may be ended with the process, or end with the process's first thread.
constexpr uint32_t kWaitSliceMs = 100;

// The end of the wait, once the report was not seen written within it:
// NotTaken when the caller is to write it itself; Late when it goes on past
// its bound, or nothing runs it any more, and the guard is free (so that the
// job may be another report's already); Written when it was written
// meanwhile after all.
HandOver LeaveHandOver(bool ended) {
  // Never taken: a thread that did not take it in all that time (or ended
  // first) never will.
  if (CompareExchange(&TheJob.State, kIdle, kHandedOver) == kHandedOver) return HandOver::NotTaken;
  if (AtomicRead(&TheJob.State) == kWritten) return HandOver::Written;
  if (ended) {
    // Ended while writing it (with the process): nothing of it runs.
    AtomicWrite(&TheJob.State, kIdle);
    ReleaseReportGuard();
    return HandOver::Late;
  }
  // Marked before the job is left, so that the report thread, which clears
  // the mark when it finds the job left, never finds it unmarked.
  const LONG writer = AtomicRead(&TheCrashState.ReportThreadId);
  AtomicWrite(&TheCrashState.OverdueReport, writer);
  if (CompareExchange(&TheJob.State, kLeft, kTaken) == kTaken) {
    LeaveReportPastBound(writer);
    return HandOver::Late;
  }
  AtomicWrite(&TheCrashState.OverdueReport, 0);
  return HandOver::Written;
}

}  // namespace

bool ReportThreadTakesReports() { return AtomicRead(&TheCrashState.ReportThreadReady) != 0; }

AfterHandedOver WriteHandedOverReport() {
  if (CompareExchange(&TheJob.State, kTaken, kHandedOver) != kHandedOver) {
    return AfterHandedOver::TakeMore;
  }
  CrashReport report = TheJob.Report;
  if (TheJob.SystemTime != 0) report.Time = ReadCrashTime(LocalTimeOf(TheJob.SystemTime));
  report.DumpFits = true;  // on this thread's own stack
  // A first chance's are read here, not by the faulting thread, whose stack
  // may hold little more than the hand-over; the others came with theirs.
  if (report.Origin == ReportOrigin::FirstChance) report.Annotations = SnapshotAnnotations();
  const bool overflow = report.Origin == ReportOrigin::FirstChance &&
                        TheJob.Record.ExceptionCode == kStackOverflowCode;
  TheJob.Files = TheJob.Write(report);
  if (CompareExchange(&TheJob.State, kWritten, kTaken) == kTaken) {
    SetEventState(TheCrashState.HandOverDone, true);
    return overflow ? AfterHandedOver::Park : AfterHandedOver::TakeMore;
  }
  // Its thread went on at the bound and gave the guard up: the report ends
  // here, the job first, so that the next hand-over finds it idle. An
  // overflowing thread that went on waits for nothing of this thread's.
  AtomicWrite(&TheJob.State, kIdle);
  AtomicWrite(&TheCrashState.OverdueReport, 0);
  return overflow ? AfterHandedOver::End : AfterHandedOver::TakeMore;
}

// The thread's state changes only under the guard (a stop takes it), so what
// is read here holds until the report ends; but the thread may end on its
// own meanwhile (the process's first thread ended, or the process is ending
// and the system ended it), which the wait sees. The wait ends at the bound
// that the guard set when it was taken, so that whatever the report took
// before its hand-over counts too.
HandOver HandOverReport(const CrashReport& report, uint64_t systemTime, ReportWriter write,
                        ReportFiles& files) {
  if (!ReportThreadTakesReports() || AtomicRead(&TheCrashState.OverdueReport) != 0) {
    return HandOver::NotTaken;
  }
  const PlatformThread thread = TheCrashState.ReportThread;
  CopyException(*report.Pointers, TheJob.Record, TheJob.Context);
  TheJob.Pointers = EXCEPTION_POINTERS{&TheJob.Record, &TheJob.Context};
  TheJob.Report = report;
  TheJob.Report.Pointers = &TheJob.Pointers;
  TheJob.SystemTime = systemTime;
  TheJob.Write = write;
  AtomicWrite(&TheJob.State, kHandedOver);
  const uint32_t start = MillisecondsTicks();
  const uint32_t bound = TimeLeftOfReport();
  bool ended = false;
  for (;;) {
    const uint32_t waited = MillisecondsTicks() - start;
    if (waited >= bound) break;
    const uint32_t left = bound - waited;
    // Each slice wakes the report thread again, which it takes in its stride
    // (a job taken is taken once); a set of the done event left over from a
    // report whose thread went on wakes a slice early.
    SignalAndWait(TheCrashState.ReportWork, TheCrashState.HandOverDone,
                  left < kWaitSliceMs ? left : kWaitSliceMs);
    if (AtomicRead(&TheJob.State) == kWritten) break;
    if (!ThreadRuns(thread)) {
      ended = true;
      break;
    }
  }
  if (AtomicRead(&TheJob.State) != kWritten) {
    const HandOver left = LeaveHandOver(ended);
    if (left != HandOver::Written) return left;
  }
  files = TheJob.Files;
  AtomicWrite(&TheJob.State, kIdle);
  return HandOver::Written;
}

void EndReportThreadAfterOverflow() {
  AtomicWrite(&TheCrashState.ReportThreadReady, 0);
  const PlatformThread thread = TheCrashState.ReportThread;
  TerminateThreadNow(thread);
  // The leanest wait: the overflowing thread has a few hundred bytes left.
  SignalAndWait(TheCrashState.ReportWork, thread, kReportWaitBoundMs);
  AtomicWrite(&TheCrashState.ReportThreadId, 0);
}
