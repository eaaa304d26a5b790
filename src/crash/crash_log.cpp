#include "crash_log.h"

#include "crash_record.h"
#include "crash_state.h"
#include "string_bounds.h"

// Crash path: a fixed local buffer, one open, one write, one close; no heap,
// no C runtime, and LogLock is always released.

namespace {

CrashRegisters ReadRegisters(const CONTEXT& c) {
  return CrashRegisters{c.Eax, c.Ebx,    c.Ecx,   c.Edx,   c.Esi,   c.Edi,   c.Eip,   c.Esp,
                        c.Ebp, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
}

CrashException ReadException(const EXCEPTION_RECORD& record) {
  return CrashException{
      record.ExceptionCode,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
}

}  // namespace

void WriteCrashLog(EXCEPTION_POINTERS* pointers, const CrashTime& time) {
  TakeLock(TheCrashState.LogLock);
  if (TheCrashState.LogFilePath != nullptr) {
    bool existed = false;
    const PlatformFile file = OpenOrCreateForAppend(TheCrashState.LogFilePath, existed);
    if (IsOpenFile(file)) {
      if (existed) MoveToEnd(file);
      char record[kCrashRecordCapacity];
      FormatCrashRecord(record, time, CurrentProcessId(), CurrentThreadId(),
                        ReadException(*pointers->ExceptionRecord),
                        ReadRegisters(*pointers->ContextRecord));
      size_t length = BoundedLength(record, kCrashRecordCapacity);
      if (length == kCrashRecordCapacity) length = 0;  // no NUL: nothing sound to write
      WriteBytes(file, record, static_cast<uint32_t>(length));
      CloseFile(file);
    }
  }
  ReleaseLock(TheCrashState.LogLock);
}
