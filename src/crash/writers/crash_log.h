// Appends the crash record of one report to the log file.
#pragma once

#include <cstddef>

#include "crash/writers/crash_report.h"

// Opens the log (creating it when missing), appends the report's record and
// its detail lines with a single write, and closes it. NotAsked when no log
// path is set; Failed when the file cannot be opened or the write is short.
// Called only by the thread that holds the report guard.
FileOutcome WriteCrashLog(const CrashReport& report);

// Appends `length` bytes of `text` (an entry of the log's own) with a single
// write, the same way. Called only by the thread that holds the report guard.
FileOutcome AppendToCrashLog(const char* text, size_t length);

// Appends the entry that the exception of `report` went unhandled, naming
// its earlier record by `recordTime`, stamped with the time now. Called only
// by the thread that holds the report guard.
FileOutcome WriteUnhandledEntry(const CrashReport& report, const CrashTime& recordTime);
