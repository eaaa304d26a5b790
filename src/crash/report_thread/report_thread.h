// The report thread: a thread of the recorder's own, made ahead of time with
// a stack of its own, that writes the reports handed over to it by the
// threads they describe (report_handover.h), so that a thread with little
// stack left, a stack overflow among them, still gets its report, and its
// wait for a report that never ends is bounded.
#pragma once

// Starts or stops the report thread so that it runs exactly while the
// recorder is armed and the thread is asked for (SetReportThread), and
// cleans up after a thread that has ended on its own. Called by the setter,
// arming and disarming, never on the crash path; takes ReportThreadLock. A
// caller that holds the loader lock (a DllMain, FreeLibrary's detach) never
// waits for the thread to start or to end: it starts once the lock is free,
// and it ends there with nothing of this module left to run.
void RefreshReportThread();

// For an unload that meets a report in progress, which must not wait for
// it: the thread ends on its own once the report is written, and nothing
// else of it is touched.
void LeaveReportThreadToItsReport();
