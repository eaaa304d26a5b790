#include "report_handover.h"

#include "crash_state.h"
#include "first_chance_report.h"
#include "platform_records.h"
#include "pure/ignore_filter.h"
#include "report_guard.h"
#include "report_thread.h"
#include "stack_budget.h"
#include "unrecorded_passes.h"

// Crash path, on the faulting thread with perhaps a few hundred bytes of
// stack left: interlocked stores into the one request in static storage and
// the platform's leanest wait, in slices; no heap, no C runtime, no lock. On
// the report thread: the writers, under their own rules.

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

// The request of the vectored handler's report, in static storage that only
// the guard's holder touches, so that the handler's frame stays small.
CrashReport FirstChanceRequest;

// How often a waiting thread looks whether the report thread still runs: it
// may be ended with the process, or end with the process's first thread.
constexpr uint32_t kWaitSliceMs = 100;

bool IsStackOverflow(const CrashReport& report) {
  return report.Pointers->ExceptionRecord->ExceptionCode == kStackOverflowCode;
}

// A report that no report thread took, written by the faulting thread as
// with the thread off, where the stack allows; out of the hand-over's frame.
[[gnu::noinline]] void WriteFirstChanceReportHere(const char* local, uint64_t time) {
  const uint32_t left = StackLeftBelow(local);
  if (left < kRecordStackNeed) return;
  FirstChanceRequest.Time = ReadCrashTime(LocalTimeOf(time));
  FirstChanceRequest.DumpFits = left >= kDumpStackNeed;
  WriteFirstChanceReportAsSet(FirstChanceRequest);
}

}  // namespace

bool ReportThreadTakesReports() { return AtomicRead(&TheCrashState.ReportThreadReady) != 0; }

// After the report of a stack overflow the thread ends: the overflowing
// thread is ended by the platform once it goes on (no handler can run on
// what stack it has left), and the process then ends, or lives on, as it
// would without this thread.
void WriteHandedOverReport() {
  const LONG sequence = AtomicRead(&TheJob.Sequence);
  if (AtomicRead(&TheJob.State) != kHandedOver || AtomicRead(&TheJob.Taken) == sequence) return;
  AtomicWrite(&TheJob.Taken, sequence);
  CrashReport report = TheJob.Report;
  if (TheJob.SystemTime != 0) report.Time = ReadCrashTime(LocalTimeOf(TheJob.SystemTime));
  report.DumpFits = true;  // on this thread's own stack
  TheJob.Files = TheJob.Write(report);
  const bool overflow = report.Origin == ReportOrigin::FirstChance && IsStackOverflow(report);
  if (CompareExchange(&TheJob.State, kWritten, kHandedOver) == kHandedOver) {
    SetEventState(TheCrashState.HandOverDone, true);
  } else {
    // Its thread went on: the report ends here.
    AtomicWrite(&TheJob.State, kIdle);
    ReleaseReportGuard();
  }
  if (overflow) EndReportThread(0);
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

LONG HandOverFirstChanceReport(EXCEPTION_POINTERS* pointers) {
  volatile char here = 0;
  const auto self = static_cast<LONG>(CurrentThreadId());
  // An exception of the report thread itself (inside the writers) passes at
  // once: its report would wait for the report in progress, its own.
  if (IsReportThread(static_cast<uint32_t>(self))) return EXCEPTION_CONTINUE_SEARCH;
  const uint32_t room = StackRoomBelow(const_cast<const char*>(&here));
  if (room < kHandOverStackNeed) return PassUnrecorded(self);
  // The one clock reading, cheap on the stack; the report thread makes it
  // the local time that the record and the dump name print.
  const uint64_t time = ReadSystemTimeStamp();
  const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
  LONG owner = 0;
  if (!TakeReportGuard(self, owner)) {
    if (room >= kReportWaitStackNeed) WaitForAnotherThreadsReport(self, owner, ended);
    return PassUnrecorded(self);
  }
  FirstChanceRequest = CrashReport{pointers,
                                   CrashTime{},
                                   CurrentProcessId(),
                                   static_cast<uint32_t>(self),
                                   ReportOrigin::FirstChance,
                                   false,
                                   true,
                                   nullptr};
  ReportFiles files{};
  const HandOver handed =
      HandOverReport(FirstChanceRequest, time, WriteFirstChanceReportAsSet, files);
  if (handed == HandOver::NotTaken)
    WriteFirstChanceReportHere(const_cast<const char*>(&here), time);
  // The report thread ends after the report of a stack overflow; it is gone
  // before this thread goes on to its own end (but for a thread inside the
  // loader lock, which that end waits for).
  if (handed == HandOver::Written && IsStackOverflow(FirstChanceRequest) &&
      LoaderLockOwnerThreadId() != static_cast<uint32_t>(self)) {
    SignalAndWait(TheCrashState.ReportWork, TheCrashState.ReportThread, kReportWaitBoundMs);
  }
  if (handed != HandOver::Late) ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}
