/*
 * Writes a report's log record and dump in this process, and offers the same writers as a table of
 * function pointers.
 */
#include "crash/writers/report_writer.h"

#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"

namespace {

ReportFiles FilesHere(CrashReport& report) { return WriteReportFiles(report); }

// Does not look at DumpWanted: the call itself asks for the dump.
FileOutcome DumpHere(CrashReport& report) {
  return report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
}

FileOutcome UnhandledEntryHere(CrashReport& report, const CrashTime& recordTime) {
  return WriteUnhandledEntry(report, recordTime);
}

}  // namespace

constinit const ReportFileWriters kWritersHere{FilesHere, DumpHere, UnhandledEntryHere, true};

ReportFiles WriteReportFiles(const CrashReport& report) {
  // The log comes first, so a dump that never returns cannot cost the record.
  ReportFiles files{WriteCrashLog(report), FileOutcome::NotAsked};
  if (report.DumpWanted) {
    files.Dump = report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
  }
  return files;
}
