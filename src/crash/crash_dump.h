// The minidump of each report, and the executable-name prefix of its name.
#pragma once

#include "../platform/win32_platform.h"
#include "crash_types.h"

// Allocates ProcessNamePrefix and fills it from the executable's path; at
// worst it stays empty, never null. Called once at attach, after the locks.
void ComputeProcessNamePrefix();

// Creates a new dump file (never overwriting one) and has the platform write
// the minidump into it. Every failure is silent. Called only by the handler
// while it holds the guard.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, const CrashTime& time);
