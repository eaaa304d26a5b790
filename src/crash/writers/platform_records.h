// The one place where the platform's own records become the crash logic's:
// SYSTEMTIME, EXCEPTION_RECORD and CONTEXT in, the plain records that the
// pure formatters print out. The register set differs by architecture, so
// its conversion lives in platform_records_x86.cpp or _x64.cpp, whichever
// the build targets.
#pragma once

#include "crash/pure/crash_record.h"
#include "crash/pure/crash_types.h"
#include "crash/writers/platform_registers.h"
#include "platform/win32_platform.h"

CrashTime ReadCrashTime(const SYSTEMTIME& time);
CrashException ReadCrashException(const EXCEPTION_RECORD& record);

// The registers of this architecture's context, as its record prints them.
CrashRegisters ReadCrashRegisters(const CONTEXT& context);

// The crash record of this architecture for one exception.
void FormatPlatformCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                               uint32_t processId, uint32_t threadId,
                               const EXCEPTION_RECORD& record, const CONTEXT& context);
