/*
 * Supplies the x86-64 half of the record conversion: registers are copied out of the CONTEXT and
 * passed with the exception to the shared-name formatter.
 */
#include "platform_records.h"
#include "pure/crash_record_x64.h"

// Runs on the crash path: field copies and the record, nothing more.

namespace {

CrashRegistersX64 ReadCrashRegisters(const CONTEXT& c) {
  // The initializers are positional and must follow the field order of CrashRegistersX64, where
  // Rip and Rsp come before Rbp.
  return CrashRegistersX64{c.Rax, c.Rbx,    c.Rcx,   c.Rdx,   c.Rsi,   c.Rdi,   c.Rip,   c.Rsp,
                           c.Rbp, c.R8,     c.R9,    c.R10,   c.R11,   c.R12,   c.R13,   c.R14,
                           c.R15, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}

}  // namespace

void FormatPlatformCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                               uint32_t processId, uint32_t threadId,
                               const EXCEPTION_RECORD& record, const CONTEXT& context) {
  // The register type selects the x64 overload of FormatCrashRecord.
  FormatCrashRecord(buffer, time, processId, threadId, ReadCrashException(record),
                    ReadCrashRegisters(context));
}

uintptr_t InstructionPointerOf(const CONTEXT& context) { return context.Rip; }
