// The minidump of each report.
#pragma once

#include "../platform/win32_platform.h"
#include "pure/crash_types.h"

// Creates a new dump file (never overwriting one) and has the platform write
// the minidump into it; a dump that the platform fails is deleted, and none
// is started on a thread that holds the loader lock. Every failure is
// silent. Called only by the handler while it holds the guard.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, const CrashTime& time);
