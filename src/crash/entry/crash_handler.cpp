#include "crash/entry/crash_handler.h"

#include "crash/pure/ignore_filter.h"
#include "crash/report/dump_limits.h"
#include "crash/report/first_chance_report.h"
#include "crash/report/unrecorded_passes.h"
#include "crash/report_process/process_handover.h"
#include "crash/report_process/process_writers.h"
#include "crash/report_thread/report_handover.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/crash_report.h"
#include "crash/writers/platform_records.h"
#include "crash/writers/report_writer.h"

namespace {

// The request of a report handed over, in static storage that only the
// guard's holder touches, so that the handler's frame stays small: with the
// report thread on, a stack overflow's handler runs in a few hundred bytes.
CrashReport HandedOverRequest;

// The guard, at once or once another thread's report has ended (where the
// room allows the wait); false: the exception passes unrecorded. Behind a
// report that was left past its bound, the exception is reported after all:
// that report's dump may never end. Inlined, so that the hand-overs' frames
// stay as small as measured.
[[gnu::always_inline]] inline bool TakeReportGuardAfterAnyOther(LONG self, uint32_t room) {
  const LONG ended = AtomicRead(&TheCrashState.ReportsEnded);
  LONG owner = 0;
  return TakeReportGuard(self, owner) ||
         (room >= kReportWaitStackNeed && WaitForAnotherThreadsReport(self, owner, ended) &&
          TakeReportGuard(self, owner));
}

// A report that no report thread took, written by the faulting thread as
// with the thread off, where the stack allows; out of the hand-over's frame.
[[gnu::noinline]] void WriteFirstChanceReportHere(const char* local, uint64_t time) {
  const uint32_t left = StackLeftBelow(local);
  if (left < kRecordStackNeed) return;
  HandedOverRequest.Time = ReadCrashTime(LocalTimeOf(time));
  HandedOverRequest.DumpFits = left >= kDumpStackNeed;
  HandedOverRequest.Annotations = SnapshotAnnotations();
  WriteFirstChanceReportAsSet(HandedOverRequest);
}

// The report with the report thread on: a recorded exception, a stack
// overflow among them, handed over when the hand-over fits in the stack
// left, and written by the faulting thread itself when no report thread
// takes it.
[[gnu::noinline]] LONG HandOverFirstChanceReport(EXCEPTION_POINTERS* pointers) {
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
  if (!TakeReportGuardAfterAnyOther(self, room)) return PassUnrecorded(self);
  const bool overflow = pointers->ExceptionRecord->ExceptionCode == kStackOverflowCode;
  HandedOverRequest = CrashReport{.Pointers = pointers,
                                  .Time = CrashTime{},
                                  .SystemTime = 0,
                                  .ProcessId = CurrentProcessId(),
                                  .ThreadId = static_cast<uint32_t>(self),
                                  .Origin = ReportOrigin::FirstChance,
                                  .DumpFits = false,
                                  .DumpWanted = true,
                                  .Details = nullptr,
                                  .Detailed = false,
                                  .Annotations = nullptr};
  ReportFiles files{};
  const HandOver handed =
      HandOverReport(HandedOverRequest, time, WriteFirstChanceReportAsSet, files);
  if (handed == HandOver::NotTaken) {
    WriteFirstChanceReportHere(const_cast<const char*>(&here), time);
  }
  // After the report of a stack overflow the report thread is ended, before
  // this thread goes on to its own end: see EndReportThreadAfterOverflow.
  if (handed == HandOver::Written && overflow) EndReportThreadAfterOverflow();
  if (handed != HandOver::Late) ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}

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
  // thread itself (raised inside the writers), after that report on any other
  // (but for a report left past its bound, whose dump may never end).
  LONG owner = 0;
  if (!TakeReportGuard(self, owner) &&
      (!WaitForAnotherThreadsReport(self, owner, ended) || !TakeReportGuard(self, owner))) {
    return PassUnrecorded(self);
  }
  CrashReport report{.Pointers = pointers,
                     .Time = time,
                     .SystemTime = 0,
                     .ProcessId = CurrentProcessId(),
                     .ThreadId = static_cast<uint32_t>(self),
                     .Origin = ReportOrigin::FirstChance,
                     .DumpFits = left >= kDumpStackNeed,
                     .DumpWanted = true,
                     .Details = nullptr,
                     .Detailed = false,
                     .Annotations = SnapshotAnnotations()};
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

// The report with the report process on: the files handed over to the
// handler, which writes them from outside; what the settings decide (the
// dump, the limits, what the unhandled filter remembers) is decided here,
// where the stack allows, since it lives in this process. A handler that is
// gone leaves the report to the report thread, or to this thread, as without
// it.
[[gnu::noinline]] LONG HandOverToReportProcessFirstChance(EXCEPTION_POINTERS* pointers) {
  volatile char here = 0;
  const auto self = static_cast<LONG>(CurrentThreadId());
  if (IsReportThread(static_cast<uint32_t>(self))) return EXCEPTION_CONTINUE_SEARCH;
  const uint32_t room = StackRoomBelow(const_cast<const char*>(&here));
  if (room < kHandOverStackNeed) return PassUnrecorded(self);
  if (!ReportProcessRuns()) {
    if (TheCrashState.ReportThreadReady != 0) return HandOverFirstChanceReport(pointers);
    return ReportOnThisThread(pointers);
  }
  const uint64_t time = ReadSystemTimeStamp();
  if (!TakeReportGuardAfterAnyOther(self, room)) return PassUnrecorded(self);
  // The room read above, with no call: what the fallback's record and dump
  // may take of it, and whether the settings' lookups fit.
  const uint32_t left = room;
  HandedOverRequest = CrashReport{.Pointers = pointers,
                                  .Time = CrashTime{},
                                  .SystemTime = time,
                                  .ProcessId = CurrentProcessId(),
                                  .ThreadId = static_cast<uint32_t>(self),
                                  .Origin = ReportOrigin::FirstChance,
                                  .DumpFits = left >= kDumpStackNeed,
                                  .DumpWanted = true,
                                  .Details = nullptr,
                                  .Detailed = false,
                                  .Annotations = nullptr};
  if (TheCrashState.OptIns == 0) {
    kWritersThroughProcess.Files(HandedOverRequest);
  } else if (left >= kRecordStackNeed) {
    WriteFirstChanceReport(HandedOverRequest, kWritersThroughProcess);
  } else {
    // Too little stack to decide (a stack overflow): the record, and the
    // dump that a stack overflow always gets but for the process's limit.
    const ReportSettings settings = ReadReportSettings();
    HandedOverRequest.DumpWanted = DumpAllowed(settings, nullptr);
    HandedOverRequest.Detailed = settings.RecordFormat == 1;
    const ReportFiles files = kWritersThroughProcess.Files(HandedOverRequest);
    if (files.Dump == FileOutcome::Written) CountDump(nullptr);
  }
  ReleaseReportGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers) {
  const uint32_t code = pointers->ExceptionRecord->ExceptionCode;
  // A stack overflow is ignored but for the report thread and the report
  // process, which write its report on a stack of their own.
  if (IsIgnoredExceptionCode(code) &&
      (code != kStackOverflowCode ||
       (TheCrashState.ReportThreadReady == 0 && !ReportProcessTakesReports()))) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (ReportProcessTakesReports()) return HandOverToReportProcessFirstChance(pointers);
  if (TheCrashState.ReportThreadReady != 0) return HandOverFirstChanceReport(pointers);
  return ReportOnThisThread(pointers);
}
