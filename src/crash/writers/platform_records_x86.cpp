/*
 * Fills CrashRegistersX86 by position; all sources are DWORDs, so a swap compiles unnoticed.
 */
#include "crash/writers/platform_records.h"

CrashRegisters ReadCrashRegisters(const CONTEXT& c) {
  return CrashRegistersX86{c.Eax, c.Ebx,    c.Ecx,   c.Edx,   c.Esi,   c.Edi,   c.Eip,   c.Esp,
                           c.Ebp, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}
