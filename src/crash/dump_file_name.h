// The file name under which a report's minidump is created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash_types.h"

// Windows' MAX_PATH: the name buffer holds 259 units and the NUL.
constexpr size_t kDumpFileNameCapacity = 260;

extern const char16_t kDumpFileNameFormat[];

// Fills `buffer` with "<directory>\minidump-<prefix><17 time digits>-<pid>-0x<CODE>.dmp".
// A null directory means "." and a null prefix means "". A longer name is
// cut to 259 units and stays cut.
void BuildDumpFileName(char16_t (&buffer)[kDumpFileNameCapacity], const char16_t* directory,
                       const char16_t* prefix, const CrashTime& time, uint32_t processId,
                       uint32_t exceptionCode);
