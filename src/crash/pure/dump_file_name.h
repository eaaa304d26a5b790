// The file name under which a report's minidump is created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_types.h"

// Windows' MAX_PATH: the name buffer holds 259 units and the NUL.
constexpr size_t kDumpFileNameCapacity = 260;

extern const char16_t kDumpFileNameFormat[];

// Fills `buffer` with "<directory>\minidump-<prefix><17 time digits>-<pid>-0x<CODE>.dmp".
// A null directory means "." and a null prefix means "". A longer name is
// cut to 259 units and stays cut. Returns false when the name, after that
// cut, does not reach past the directory and its backslash (a directory of
// 258 or 259 units): such a name names the directory itself, never a dump.
bool BuildDumpFileName(char16_t (&buffer)[kDumpFileNameCapacity], const char16_t* directory,
                       const char16_t* prefix, const CrashTime& time, uint32_t processId,
                       uint32_t exceptionCode);
