#include "crash/report_process/process_writers.h"

#include "crash/pure/handover_section.h"
#include "crash/report_process/process_handover.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"
#include "crash/writers/platform_records.h"

namespace {

// The time of a report that this thread writes after all.
bool FallBackHere(CrashReport& report) {
  volatile char here = 0;
  if (StackLeftBelow(const_cast<const char*>(&here)) < kRecordStackNeed) return false;
  if (report.SystemTime != 0) {
    report.Time = ReadCrashTime(LocalTimeOf(report.SystemTime));
    report.SystemTime = 0;
  }
  return true;
}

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
  if (handed == ProcessHandOver::NotTaken && FallBackHere(report) &&
      (!report.Detailed || report.Details != nullptr)) {
    return WriteReportFiles(report);
  }
  return ReportFiles{FileOutcome::Failed,
                     report.DumpWanted ? FileOutcome::Failed : FileOutcome::NotAsked};
}

FileOutcome Dump(CrashReport& report) {
  ProcessAnswer answer{};
  const ProcessHandOver handed =
      HandOverToReportProcess(report, kHandoverDump, CrashTime{}, answer);
  if (handed == ProcessHandOver::Served) {
    TakeTime(report, answer);
    return answer.Dump;
  }
  if (handed == ProcessHandOver::NotTaken && report.DumpFits && FallBackHere(report)) {
    return WriteCrashDump(report);
  }
  return FileOutcome::Failed;
}

FileOutcome UnhandledEntry(CrashReport& report, const CrashTime& recordTime) {
  ProcessAnswer answer{};
  const ProcessHandOver handed =
      HandOverToReportProcess(report, kHandoverUnhandledEntry, recordTime, answer);
  if (handed == ProcessHandOver::Served) return answer.Log;
  if (handed == ProcessHandOver::NotTaken && FallBackHere(report)) {
    return WriteUnhandledEntry(report, recordTime);
  }
  return FileOutcome::Failed;
}

}  // namespace

constinit const ReportFileWriters kWritersThroughProcess{Files, Dump, UnhandledEntry, false};
