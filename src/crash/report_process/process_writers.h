// A report's files as the report process writes them, for the report logic
// (report/) in place of this process's writers (writers/report_writer.h).
#pragma once

#include "crash/writers/report_writer.h"

// Each hands its files over to the handler. A handler that ended before it
// took them leaves them to this thread's own writers, where its stack allows
// (the report's DumpFits; the record needs kRecordStackNeed below the
// caller). Sets the report's Time to what the files carry.
extern const ReportFileWriters kWritersThroughProcess;
