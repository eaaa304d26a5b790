/*
 * Copies Windows time and exception records into the plain structures that the formatters take.
 */
#include "platform_records.h"

// Runs on the crash path: field copies only.

CrashTime ReadCrashTime(const SYSTEMTIME& t) {
  return CrashTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                   t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

CrashException ReadCrashException(const EXCEPTION_RECORD& record) {
  // Casting through uintptr_t zero-extends a 32-bit address to the 64-bit field.
  return CrashException{
      record.ExceptionCode,
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
}
