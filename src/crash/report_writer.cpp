#include "report_writer.h"

#include "crash_dump.h"
#include "crash_log.h"

// Crash path: the writers' rules hold here too (crash_log.cpp, crash_dump.cpp).

ReportFiles WriteReportFiles(const CrashReport& report) {
  ReportFiles files{WriteCrashLog(report), FileOutcome::NotAsked};
  if (report.DumpWanted) {
    files.Dump = report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
  }
  return files;
}
