// The ten-line text record that the crash log receives for each report of
// an x86-64 process, in the layout of the debugger's x64 register display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_record.h"
#include "crash/pure/crash_types.h"

// The longest x64 record: every number at its widest.
constexpr size_t kCrashRecordMaxLengthX64 = 643;

// The x86-64 registers that the record prints; the selectors are the
// context's 16-bit fields.
struct CrashRegistersX64 {
  uint64_t Rax, Rbx, Rcx, Rdx, Rsi, Rdi;
  uint64_t Rip, Rsp, Rbp;
  uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
  uint32_t EFlags;
  uint16_t SegCs, SegSs, SegDs, SegEs, SegFs, SegGs;
};

// The record's format, as it appears in every crash log.
extern const char kCrashRecordFormatX64[];

// Fills `buffer` with the record of one exception: local time, ids, address
// and code, the sixteen general registers and rip, flags and selectors,
// every line ending in CR LF. Always NUL-terminated.
void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegistersX64& registers);
