// The crash records as an independent formatter prints them: the C runtime's
// snprintf with the record's layout typed out again here, never the
// module's own format string or formatter. Tests hold the module's records
// against it; the native tests hold it against records written by hand.
#pragma once

#include <cstdint>
#include <string>

#include "crash/pure/crash_record_x64.h"
#include "crash/pure/crash_record_x86.h"
#include "crash/pure/record_details.h"

std::string ReferenceRecordX86(const CrashTime& time, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX86& registers);

std::string ReferenceRecordX64(const CrashTime& time, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX64& registers);

// The detail lines of record format 1, and the entry of an exception that
// went unhandled, as snprintf prints them from the layout typed out again.
std::string ReferenceRecordDetails(const RecordDetails& details);
std::string ReferenceUnhandledEntry(const CrashTime& time, uint32_t processId, uint32_t threadId,
                                    const CrashException& exception, bool wideAddresses,
                                    const CrashTime& recordTime);
