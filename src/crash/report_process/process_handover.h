// A report handed over to the report process (report_process.h): the
// faulting thread writes its request into the section, wakes the handler and
// waits, bounded, for its answer.
#pragma once

#include <cstdint>

#include "crash/pure/crash_types.h"
#include "crash/writers/crash_report.h"

enum class ProcessHandOver : uint8_t {
  NotTaken,  // no handler took it (none runs, or it ended first): write it as without one
  Served,    // the handler answered: `answer` says what became of each file
  Late,      // the bound passed, or the handler ended while it wrote: nothing more comes
};

struct ProcessAnswer {
  FileOutcome Log;
  FileOutcome Dump;
  CrashTime Time;  // the local time that the record and the dump name carry
};

// True while the handler's process still runs and has finished with every
// request left to it past its bound, asked with little stack.
bool ReportProcessRuns();

// Called with the report guard held. Asks the handler for the files `files`
// (kHandover* bits) of `report`: its time as Time, or made from SystemTime
// by the handler when that is not 0; `recordTime` is the earlier record that
// an unhandled entry names. Waits until the report's bound at most (the
// guard's, shared by the report's requests); one left past it leaves the
// handler behind (ReportProcessBehind) until it has finished with it.
ProcessHandOver HandOverToReportProcess(const CrashReport& report, uint32_t files,
                                        const CrashTime& recordTime, ProcessAnswer& answer);
