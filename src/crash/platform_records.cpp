#include "platform_records.h"

// Runs on the crash path: field copies only.

CrashTime ReadCrashTime(const SYSTEMTIME& t) {
  return CrashTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                   t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

CrashException ReadCrashException(const EXCEPTION_RECORD& record) {
  return CrashException{
      record.ExceptionCode,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
}

CrashRegisters ReadCrashRegisters(const CONTEXT& c) {
  return CrashRegisters{c.Eax, c.Ebx,    c.Ecx,   c.Edx,   c.Esi,   c.Edi,   c.Eip,   c.Esp,
                        c.Ebp, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}
