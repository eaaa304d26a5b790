// A report handed over to the report thread (report_thread.h): the thread
// whose report it is hands over the request and waits, bounded, while the
// report thread writes it on a stack of its own.
#pragma once

#include <cstdint>

#include "crash/writers/crash_report.h"
#include "crash/writers/report_writer.h"

// What writes a report: the same writers whichever thread runs them.
using ReportWriter = ReportFiles (*)(CrashReport& report);

enum class HandOver : uint8_t {
  NotTaken,  // no report thread took it: the caller writes it and ends the report
  Written,   // written (`files` says how); the caller ends the report
  Late,      // the bound passed first: the report thread goes on and ends it
};

// Called with the report guard held. Hands `report` to the report thread,
// which writes it with `write` (and the whole of its own stack for the dump)
// while the caller waits, for kReportWaitBoundMs at most. A non-zero
// `systemTime` (ReadSystemTimeStamp) is turned into the report's local time
// there; otherwise the report keeps its own.
HandOver HandOverReport(const CrashReport& report, uint64_t systemTime, ReportWriter write,
                        ReportFiles& files);

// True while a report can be handed over (looked at again under the guard).
bool ReportThreadTakesReports();

// On the report thread, woken by a hand-over: writes the report handed over,
// unless it was taken already. True when it was a stack overflow's: then the
// report thread parks, and the overflowing thread ends it
// (EndReportThreadAfterOverflow).
bool WriteHandedOverReport();

// Called by the thread whose stack overflow the report thread has written,
// with the report guard held. The platform ends that thread once it goes on
// (no handler can run on what stack it has left), and the process must then
// end, or live on, as it would without the report thread: so the report
// thread is gone first, and gone as a thread the system ended rather than one
// that ended itself. Wine (8.0) never uncounts a thread that ended itself, and
// a process whose every other thread it still counts ends with 0 when its
// last thread dies of a stack overflow, where alone it ends with the code of
// that death (measured: docs/report-thread-notes.md). A thread ended by
// another is uncounted. Nothing is lost by ending it so: it is parked, holding
// nothing, its report written; the cost is its stack's reservation, which
// Wine keeps (256 KiB, once per stack overflow). Bounded by kReportWaitBoundMs.
void EndReportThreadAfterOverflow();
