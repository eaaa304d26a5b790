// Plain records that the pure formatting functions work on, the same for
// every architecture; the register sets live beside their records. The
// Windows boundary fills them from SYSTEMTIME, EXCEPTION_RECORD and CONTEXT,
// so these headers never need a Windows header and build on any system.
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

// The part of the exception record that a crash record prints. The address
// is as wide as the widest architecture's; the 32-bit record prints its low
// half, which on x86 is all of it.
struct CrashException {
  uint32_t Code;
  uint64_t Address;
};

// How a report came about: at the first chance of an exception (the
// vectored handler), when an exception went unhandled (the process's
// unhandled-exception filter), or because the host asked for one.
enum class ReportOrigin : uint8_t { FirstChance, Unhandled, Requested };
