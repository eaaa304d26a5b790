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

// The dump alone, by the same rules.
FileOutcome WriteReportDump(const CrashReport& report);
