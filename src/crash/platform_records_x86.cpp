/*
 * Supplies the 32-bit x86 half of the record conversion, defining the same two functions as the
 * x64 source, so a build can link just one of them.
 */
#include "platform_records.h"
#include "pure/crash_record_x86.h"

// Runs on the crash path: field copies and the record, nothing more.

namespace {

CrashRegistersX86 ReadCrashRegisters(const CONTEXT& c) {
  // Positional again, with EFlags straight after Ebp. The segment fields of an x86 CONTEXT are 32
  // bits wide and are copied here unmasked.
  return CrashRegistersX86{c.Eax, c.Ebx,    c.Ecx,   c.Edx,   c.Esi,   c.Edi,   c.Eip,   c.Esp,
                           c.Ebp, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}

}  // namespace

void FormatPlatformCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                               uint32_t processId, uint32_t threadId,
                               const EXCEPTION_RECORD& record, const CONTEXT& context) {
  FormatCrashRecord(buffer, time, processId, threadId, ReadCrashException(record),
                    ReadCrashRegisters(context));
}

uintptr_t InstructionPointerOf(const CONTEXT& context) { return context.Eip; }
