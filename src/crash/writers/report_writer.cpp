#include "crash/writers/report_writer.h"

#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"

namespace {

ReportFiles FilesHere(CrashReport& report) { return WriteReportFiles(report); }

FileOutcome RecordHere(CrashReport& report) { return WriteCrashLog(report); }

FileOutcome DumpHere(CrashReport& report) { return WriteReportDump(report); }

FileOutcome UnhandledEntryHere(CrashReport& report, const CrashTime& recordTime) {
  return WriteUnhandledEntry(report, recordTime);
}

}  // namespace

constinit const ReportFileWriters kWritersHere{FilesHere, RecordHere, DumpHere, UnhandledEntryHere,
                                               true};

ReportFiles WriteReportFiles(const CrashReport& report) {
  const FileOutcome log = WriteCrashLog(report);
  return ReportFiles{log, WriteReportDump(report)};
}

FileOutcome WriteReportDump(const CrashReport& report) {
  if (!report.DumpWanted) return FileOutcome::NotAsked;
  return report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
}
