/*
 * Writes a report's files by asking the report process first, and falls back to this process's own
 * writers only when no handler took the request. Each writer sends its kHandover bits through
 * HandOverToReportProcess; a served answer gives the outcomes, a late one counts as failed. The
 * report carries state from one request to the next: once its time is settled, later requests
 * reuse it.
 */
#include "crash/report_process/process_writers.h"

#include "crash/pure/handover_section.h"
#include "crash/report/module_lookup.h"
#include "crash/report/report_details.h"
#include "crash/report_process/process_handover.h"
#include "crash/state/annotation_store.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"
#include "crash/writers/platform_records.h"

namespace {

// The time of a report that this thread writes after all, and its
// annotations, as any report written in this process has them (a first
// chance handed over took none: the handler reads its own).
bool FallBackHere(CrashReport& report) {
  // Its address marks how deep the stack is now, from which the room left is measured.
  volatile char here = 0;
  if (StackLeftBelow(const_cast<const char*>(&here)) < kRecordStackNeed) return false;
  // Cleared once converted, so that a later request of this report sends the same time instead of
  // having it made anew.
  if (report.SystemTime != 0) {
    report.Time = ReadCrashTime(LocalTimeOf(report.SystemTime));
    report.SystemTime = 0;
  }
  if (report.Annotations == nullptr) report.Annotations = SnapshotAnnotations();
  return true;
}

// Format 1's lines of a record that this thread writes after all: the
// handler would have found the module itself, so nothing looked it up here.
void FormatDetailsHere(CrashReport& report) {
  if (!report.Detailed || report.Details != nullptr) return;
  const EXCEPTION_RECORD& exception = *report.Pointers->ExceptionRecord;
  report.Details =
      FormatReportDetails(exception, LookUpModule(exception.ExceptionAddress, true), report.Origin);
}

// A record and its dump must carry one time: with SystemTime 0, the next request sends the time
// that the handler answered with.
void TakeTime(CrashReport& report, const ProcessAnswer& answer) {
  report.Time = answer.Time;
  report.SystemTime = 0;
}

ReportFiles Files(CrashReport& report) {
  uint32_t files = kHandoverRecord | (report.Detailed ? kHandoverDetails : 0u);
  if (report.DumpWanted) files |= kHandoverDump;
  ProcessAnswer answer{};
  const ProcessHandOver handed = HandOverToReportProcess(report, files, CrashTime{}, answer);
  if (handed == ProcessHandOver::Served) {
    TakeTime(report, answer);
    return ReportFiles{answer.Log, answer.Dump};
  }
  // After Late nothing is written here: the handler may already have begun these files.
  if (handed == ProcessHandOver::NotTaken && FallBackHere(report)) {
    FormatDetailsHere(report);
    return WriteReportFiles(report);
  }
  return ReportFiles{FileOutcome::Failed,
                     report.DumpWanted ? FileOutcome::Failed : FileOutcome::NotAsked};
}

FileOutcome Record(CrashReport& report) {
  const uint32_t files = kHandoverRecord | (report.Detailed ? kHandoverDetails : 0u);
  ProcessAnswer answer{};
  const ProcessHandOver handed = HandOverToReportProcess(report, files, CrashTime{}, answer);
  if (handed == ProcessHandOver::Served) {
    TakeTime(report, answer);
    return answer.Log;
  }
  if (handed == ProcessHandOver::NotTaken && FallBackHere(report)) {
    FormatDetailsHere(report);
    return WriteCrashLog(report);
  }
  return FileOutcome::Failed;
}

FileOutcome Dump(CrashReport& report) {
  if (!report.DumpWanted) return FileOutcome::NotAsked;
  ProcessAnswer answer{};
  const ProcessHandOver handed =
      HandOverToReportProcess(report, kHandoverDump, CrashTime{}, answer);
  if (handed == ProcessHandOver::Served) {
    TakeTime(report, answer);
    return answer.Dump;
  }
  // DumpFits matters only here, since the handler's dump does not run on this thread's stack.
  // Tested before FallBackHere, it leaves the report unchanged when the dump cannot fit.
  if (handed == ProcessHandOver::NotTaken && report.DumpFits && FallBackHere(report)) {
    return WriteCrashDump(report);
  }
  return FileOutcome::Failed;
}

FileOutcome UnhandledEntry(CrashReport& report, const CrashTime& recordTime) {
  ProcessAnswer answer{};
  const ProcessHandOver handed =
      HandOverToReportProcess(report, kHandoverUnhandledEntry, recordTime, answer);
  // The answer's time is not taken: report.Time stays as the caller set it, for the dump that may
  // follow.
  if (handed == ProcessHandOver::Served) return answer.Log;
  if (handed == ProcessHandOver::NotTaken && FallBackHere(report)) {
    return WriteUnhandledEntry(report, recordTime);
  }
  return FileOutcome::Failed;
}

}  // namespace

// The false is DetailsFormattedHere: it spares callers the lookup of the module's name, which
// FormatDetailsHere makes up for on a fallback.
constinit const ReportFileWriters kWritersThroughProcess{Files, Record, Dump, UnhandledEntry,
                                                         false};
