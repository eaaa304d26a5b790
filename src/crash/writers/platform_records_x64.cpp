/*
 * Fills CrashRegistersX64 by position: the order here must follow its members, since two swapped
 * 64-bit registers would still compile.
 */
#include "crash/writers/platform_records.h"

CrashRegisters ReadCrashRegisters(const CONTEXT& c) {
  return CrashRegistersX64{c.Rax, c.Rbx,    c.Rcx,   c.Rdx,   c.Rsi,   c.Rdi,   c.Rip,   c.Rsp,
                           c.Rbp, c.R8,     c.R9,    c.R10,   c.R11,   c.R12,   c.R13,   c.R14,
                           c.R15, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}
