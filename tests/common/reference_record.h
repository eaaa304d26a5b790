// The crash records as an independent formatter prints them: the C runtime's
// snprintf with the record's layout typed out again here, never the
// module's own format string or formatter. Tests hold the module's records
// against it; the native tests hold it against records written by hand.
#pragma once

#include <cstdint>
#include <string>

#include "crash/pure/crash_record_x64.h"
#include "crash/pure/crash_record_x86.h"

std::string ReferenceRecordX86(const CrashTime& time, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX86& registers);

std::string ReferenceRecordX64(const CrashTime& time, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX64& registers);
