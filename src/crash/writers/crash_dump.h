// The minidump of each report.
#pragma once

#include "crash/writers/crash_report.h"

// Creates a new dump file (never overwriting one), named with the report's
// time, process id and code, and has the platform write the minidump of the
// report's thread and exception into it, with a stream of the report's
// annotations when it has any. Written when the dump call says it wrote the
// dump and the file, read back, reaches as far as the dump's own contents
// say; Failed otherwise, and then no file is left. No dump is started for a
// thread that holds the loader lock, nor while another report is past its
// bound. Called only by the thread that holds the report guard (or by the
// report thread for a report past its bound).
FileOutcome WriteCrashDump(const CrashReport& report);
