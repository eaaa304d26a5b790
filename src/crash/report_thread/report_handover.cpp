#include "crash/report_thread/report_handover.h"

#include "crash/pure/ignore_filter.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/writers/platform_records.h"

namespace {

// A job's state, in the interlocked Job::State.
constexpr LONG kIdle = 0;
constexpr LONG kHandedOver = 1;  // the report thread has it; its thread waits
constexpr LONG kWritten = 2;     // written; its thread ends the report
constexpr LONG kLeft = 3;        // its thread went on after the bound; the report thread ends it

// The one report handed over, touched only under the report guard: by the
// thread that holds it, then by the report thread that it hands it to.
struct Job {
  CrashReport Report;
  uint64_t SystemTime;
  ReportWriter Write;
  ReportFiles Files;
  volatile LONG State;
  volatile LONG Sequence;  // of the report handed over last
  volatile LONG Taken;     // the sequence of the report that the thread took last
};
Job TheJob;

// How often a waiting thread looks whether the report thread still runs: it
// may be ended with the process, or end with the process's first thread.
constexpr uint32_t kWaitSliceMs = 100;

}  // namespace

bool ReportThreadTakesReports() { return AtomicRead(&TheCrashState.ReportThreadReady) != 0; }

bool WriteHandedOverReport() {
  const LONG sequence = AtomicRead(&TheJob.Sequence);
  if (AtomicRead(&TheJob.State) != kHandedOver || AtomicRead(&TheJob.Taken) == sequence) {
    return false;
  }
  AtomicWrite(&TheJob.Taken, sequence);
  CrashReport report = TheJob.Report;
  if (TheJob.SystemTime != 0) report.Time = ReadCrashTime(LocalTimeOf(TheJob.SystemTime));
  report.DumpFits = true;  // on this thread's own stack
  // A first chance's are read here, not by the faulting thread, whose stack
  // may hold little more than the hand-over; the others came with theirs.
  if (report.Origin == ReportOrigin::FirstChance) report.Annotations = SnapshotAnnotations();
  // Decided while the faulting thread still waits: once the bound passes it
  // goes on, and its exception records may be gone.
  const bool overflow = report.Origin == ReportOrigin::FirstChance &&
                        report.Pointers->ExceptionRecord->ExceptionCode == kStackOverflowCode;
  TheJob.Files = TheJob.Write(report);
  if (CompareExchange(&TheJob.State, kWritten, kHandedOver) == kHandedOver) {
    SetEventState(TheCrashState.HandOverDone, true);
  } else {
    // Its thread went on: the report ends here.
    AtomicWrite(&TheJob.State, kIdle);
    ReleaseReportGuard();
  }
  return overflow;
}

// The thread's state changes only under the guard (a stop takes it), so what
// is read here holds until the report ends; but the thread may end on its
// own meanwhile (the process's first thread ended, or the process is ending
// and the system ended it), which the wait sees.
HandOver HandOverReport(const CrashReport& report, uint64_t systemTime, ReportWriter write,
                        ReportFiles& files) {
  if (!ReportThreadTakesReports()) return HandOver::NotTaken;
  const PlatformThread thread = TheCrashState.ReportThread;
  TheJob.Report = report;
  TheJob.SystemTime = systemTime;
  TheJob.Write = write;
  const LONG sequence = AtomicIncrementAndRead(&TheJob.Sequence);
  AtomicWrite(&TheJob.State, kHandedOver);
  const uint32_t start = MillisecondsTicks();
  bool ended = false;
  for (;;) {
    const uint32_t waited = MillisecondsTicks() - start;
    if (waited >= kReportWaitBoundMs) break;
    const uint32_t left = kReportWaitBoundMs - waited;
    // Each slice wakes the report thread again, which it takes in its stride
    // (the report's sequence tells it taken); a set of the done event left
    // over from a report whose thread went on wakes a slice early.
    SignalAndWait(TheCrashState.ReportWork, TheCrashState.HandOverDone,
                  left < kWaitSliceMs ? left : kWaitSliceMs);
    if (AtomicRead(&TheJob.State) == kWritten) break;
    if (!ThreadRuns(thread)) {
      ended = true;
      break;
    }
  }
  if (CompareExchange(&TheJob.State, kLeft, kHandedOver) == kHandedOver) {
    // Not written. A thread that ended before it took the report leaves it
    // to its own thread.
    if (!ended || AtomicRead(&TheJob.Taken) == sequence) return HandOver::Late;
    AtomicWrite(&TheJob.State, kIdle);
    return HandOver::NotTaken;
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
