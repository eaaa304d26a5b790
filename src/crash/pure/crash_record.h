// The five-line text record that the crash log receives for each report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash_types.h"

// Capacity of the record buffer; the longest record is 370 bytes (every
// number at its widest, selectors printed as their 16 bits).
constexpr size_t kCrashRecordCapacity = 1024;
constexpr size_t kCrashRecordMaxLength = 370;

// The record's format, as it appears in every crash log.
extern const char kCrashRecordFormat[];

// Fills `buffer` with the record of one exception: local time, ids, address
// and code, registers and flags, ending in CR LF. Only the low 16 bits of
// each segment field are printed. Always NUL-terminated.
void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegisters& registers);
