// The report of an exception that went unhandled, on whichever thread
// writes it (the faulting thread, or the report thread it handed it to):
// everything it needs is in the request.
#pragma once

#include "crash/writers/crash_report.h"
#include "crash/writers/report_writer.h"

// For a recorded code: when its first chance was recorded, the dump that it
// lacks (named with that record's time, whatever the dump policy and
// limits) and, in record format 1, the log's entry that names that record;
// when it was not, a record of its own and a dump; each file by `writers`.
// Called only by the thread that holds the report guard.
ReportFiles WriteUnhandledReport(CrashReport& report,
                                 const ReportFileWriters& writers = kWritersHere);
