#include "crash/report_process/process_handover.h"

#include "crash/pure/handover_section.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "platform/report_process_platform.h"
#include "platform/shared_fields.h"

// Crash path: stores into the section, the platform's leanest wait, and a
// look at the handler's process each slice; no heap, no lock, no file.

namespace {

// How often a waiting thread looks whether the handler still runs.
constexpr uint32_t kWaitSliceMs = 100;

FileOutcome OutcomeOf(int32_t answered) {
  if (answered == kHandoverWritten) return FileOutcome::Written;
  return answered == kHandoverNotAsked ? FileOutcome::NotAsked : FileOutcome::Failed;
}

}  // namespace

bool ReportProcessRuns() {
  const HANDLE process = TheCrashState.ReportProcess;
  return process != nullptr && ProcessRuns(process) && !ReportProcessBehind();
}

// What is read of the state here holds until the report ends: the handler
// changes only under the guard, which the caller holds.
ProcessHandOver HandOverToReportProcess(const CrashReport& report, uint32_t files,
                                        const CrashTime& recordTime, ProcessAnswer& answer) {
  if (!ReportProcessTakesReports() || !ReportProcessRuns()) return ProcessHandOver::NotTaken;
  HandoverSection& section = *TheCrashState.Handover;
  HandoverRequest& request = section.Request;
  const HANDLE process = TheCrashState.ReportProcess;
  request.ThreadId = report.ThreadId;
  request.Files = files;
  request.Origin = static_cast<uint32_t>(report.Origin);
  // Constant while the caller holds the guard, and moved by every report's end.
  request.Report = static_cast<uint32_t>(AtomicRead(&TheCrashState.ReportsEnded));
  // Kept from the setters until the wait ends, bounded as it is.
  const LONG annotations = PinAnnotations();
  request.AnnotationCopy = annotations;
  request.PointersAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(report.Pointers));
  request.SystemTime = report.SystemTime;
  request.GivenTime = report.Time;
  request.RecordTime = recordTime;
  auto sequence = static_cast<int32_t>(AtomicIncrementAndRead(&TheCrashState.HandoverSequence));
  if (sequence == 0) {
    sequence = static_cast<int32_t>(AtomicIncrementAndRead(&TheCrashState.HandoverSequence));
  }
  WriteShared(request.Sequence, sequence);
  WriteShared(request.State, kHandoverRequested);

  // The report's one bound, from when it took the guard: the requests of one
  // report (a record, then a dump) share it.
  const uint32_t start = MillisecondsTicks();
  const uint32_t bound = TimeLeftOfReport();
  bool ended = false;
  for (;;) {
    const uint32_t waited = MillisecondsTicks() - start;
    if (waited >= bound) break;
    const uint32_t left = bound - waited;
    // Each slice wakes the handler again, which it takes in its stride (the
    // state tells it taken); an answer left over from a request whose thread
    // went on wakes a slice early.
    SignalAndWait(TheCrashState.HandoverWork, TheCrashState.HandoverDone,
                  left < kWaitSliceMs ? left : kWaitSliceMs);
    if (ReadShared(request.State) == kHandoverServed) break;
    if (!ProcessRuns(process)) {
      ended = true;
      break;
    }
  }
  // A handler still reading it past the bound finds it changed, by its
  // sequence, and leaves it out.
  UnpinAnnotations(annotations);
  const int32_t state = ExchangeSharedIf(request.State, kHandoverLeft, kHandoverRequested);
  if (state == kHandoverRequested && ended) {
    // Never taken: a handler that ended first leaves it to be written as
    // without one.
    return ProcessHandOver::NotTaken;
  }
  if (state != kHandoverServed || ReadShared(section.Answer.Sequence) != sequence) {
    // Taken and not served within the bound (the handler discards its dump),
    // or never taken by a handler that runs still: until it has finished
    // with this one, the reports after it are written as without it, so
    // that none waits for it again.
    ExchangeSharedIf(request.State, kHandoverLeft, kHandoverTaken);
    if (!ended) AtomicWrite(&TheCrashState.HandoverLate, sequence);
    return ProcessHandOver::Late;
  }
  answer = ProcessAnswer{OutcomeOf(section.Answer.Log), OutcomeOf(section.Answer.Dump),
                         section.Answer.UsedTime};
  WriteShared(request.State, kHandoverIdle);
  return ProcessHandOver::Served;
}
