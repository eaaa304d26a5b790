#include "crash/writers/report_writer.h"

#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"

ReportFiles WriteReportFiles(const CrashReport& report) {
  ReportFiles files{WriteCrashLog(report), FileOutcome::NotAsked};
  if (report.DumpWanted) {
    files.Dump = report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
  }
  return files;
}
