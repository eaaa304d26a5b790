// The report of an exception at its first chance while any report setting
// is in force: the dump policy and limits decide the dump, the record format
// its detail lines, and the exception is remembered for the unhandled
// filter.
#pragma once

#include "crash_report.h"

// Writes `report` (its dump wanted as the settings say) and remembers it.
// Called only by the handler while it holds the report guard.
void WriteFirstChanceReport(CrashReport& report);
