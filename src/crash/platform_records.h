// The one place where the platform's own records become the crash logic's:
// SYSTEMTIME, EXCEPTION_RECORD and CONTEXT in, the plain records that the
// pure formatters print out.
#pragma once

#include "../platform/win32_platform.h"
#include "pure/crash_types.h"

CrashTime ReadCrashTime(const SYSTEMTIME& time);
CrashException ReadCrashException(const EXCEPTION_RECORD& record);
CrashRegisters ReadCrashRegisters(const CONTEXT& context);
