/*
 * Converts by plain field copies, then hands the results to FormatCrashRecord, which makes the
 * text.
 */
#include "crash/writers/platform_records.h"

CrashTime ReadCrashTime(const SYSTEMTIME& t) {
  return CrashTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                   t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

CrashException ReadCrashException(const EXCEPTION_RECORD& record) {
  // Going through uintptr_t zero-extends a 32-bit address: 0xC0001000 becomes 0x00000000C0001000,
  // where a direct cast to 64 bits could sign-extend it.
  return CrashException{
      record.ExceptionCode,
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
}

void FormatPlatformCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                               uint32_t processId, uint32_t threadId,
                               const EXCEPTION_RECORD& record, const CONTEXT& context) {
  FormatCrashRecord(buffer, time, processId, threadId, ReadCrashException(record),
                    ReadCrashRegisters(context));
}
