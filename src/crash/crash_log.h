// Appends the crash record of one exception to the log file.
#pragma once

#include "../platform/win32_platform.h"
#include "pure/crash_types.h"

// Opens the log (creating it when missing), appends one record with a single
// write, and closes it. Writes nothing when no log path is set; every
// failure is silent. Called only by the handler while it holds the guard.
void WriteCrashLog(EXCEPTION_POINTERS* pointers, const CrashTime& time);
