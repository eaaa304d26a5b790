// The report of an exception at its first chance while any report setting
// is in force: the dump policy and limits decide the dump, the record format
// its detail lines, and the exception is remembered for the unhandled
// filter.
#pragma once

#include "crash/writers/crash_report.h"

#include "crash/writers/report_writer.h"

// Writes `report` with `writers` (its dump wanted as the settings say) and
// remembers it. A stack overflow gets its dump under dump policy 1 too, since
// no unhandled-exception filter runs after one. Called only by the thread
// that holds the report guard.
ReportFiles WriteFirstChanceReport(CrashReport& report,
                                   const ReportFileWriters& writers = kWritersHere);

// With every report setting at its default, the report as it always was
// (WriteReportFiles); otherwise WriteFirstChanceReport.
ReportFiles WriteFirstChanceReportAsSet(CrashReport& report);
