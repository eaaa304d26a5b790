// Plain records that the pure formatting functions work on. The Windows
// boundary fills them from SYSTEMTIME, EXCEPTION_RECORD and CONTEXT, so these
// headers never need a Windows header and build on any system.
#pragma once

#include <cstdint>

// The local time of one report, field for field as the platform delivers it.
struct CrashTime {
  uint16_t Year;
  uint16_t Month;
  uint16_t DayOfWeek;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;
};

// The part of the exception record that a crash record prints.
struct CrashException {
  uint32_t Code;
  uint32_t Address;
};

// The 32-bit x86 registers that a crash record prints.
struct CrashRegisters {
  uint32_t Eax, Ebx, Ecx, Edx, Esi, Edi;
  uint32_t Eip, Esp, Ebp;
  uint32_t EFlags;
  uint32_t SegCs, SegSs, SegDs, SegEs, SegFs, SegGs;
};
