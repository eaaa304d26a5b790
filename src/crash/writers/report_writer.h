// Writes one report from its request: the record, then the dump.
#pragma once

#include "crash/writers/crash_report.h"

struct ReportFiles {
  FileOutcome Log;
  FileOutcome Dump;
};

// The record, then the dump when it is wanted and fits; a wanted dump that
// does not fit the stack counts as failed. Called only by the thread that
// holds the report guard.
ReportFiles WriteReportFiles(const CrashReport& report);

// Who writes a report's files: this process's writers (kWritersHere), or
// the report process's (crash/report_process/). Each is called only by the
// thread that holds the report guard, and may set the report's Time.
struct ReportFileWriters {
  // The record (with its detail lines), then the dump when it is wanted.
  ReportFiles (*Files)(CrashReport& report);
  // The dump alone.
  FileOutcome (*Dump)(CrashReport& report);
  // The log's entry that the exception of the record at `recordTime` went
  // unhandled.
  FileOutcome (*UnhandledEntry)(CrashReport& report, const CrashTime& recordTime);
  // True when the detail lines are formatted before the writer is called
  // (Details), with the module's name found in this process; false when the
  // writer formats them itself (Detailed).
  bool DetailsFormattedHere;
};

extern const ReportFileWriters kWritersHere;
