// The five-line text record that the crash log receives for each report of
// a 32-bit x86 process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_record.h"
#include "crash/pure/crash_types.h"

// The longest x86 record is 370 bytes (every number at its widest,
// selectors printed as their 16 bits).
constexpr size_t kCrashRecordMaxLengthX86 = 370;

// The 32-bit x86 registers that the record prints.
struct CrashRegistersX86 {
  uint32_t Eax, Ebx, Ecx, Edx, Esi, Edi;
  uint32_t Eip, Esp, Ebp;
  uint32_t EFlags;
  uint32_t SegCs, SegSs, SegDs, SegEs, SegFs, SegGs;
};

// The record's format, as it appears in every crash log.
extern const char kCrashRecordFormatX86[];

// Fills `buffer` with the record of one exception: local time, ids, address
// and code, registers and flags, ending in CR LF. Only the low 16 bits of
// each segment field are printed. Always NUL-terminated.
void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegistersX86& registers);
