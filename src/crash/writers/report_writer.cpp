#include "crash/writers/report_writer.h"

#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"

ReportFiles WriteReportFiles(const CrashReport& report) {
  const FileOutcome log = WriteCrashLog(report);
  return ReportFiles{log, WriteReportDump(report)};
}

FileOutcome WriteReportDump(const CrashReport& report) {
  if (!report.DumpWanted) return FileOutcome::NotAsked;
  return report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
}
