#include "crash_log.h"

#include "crash_state.h"
#include "platform_records.h"
#include "pure/string_bounds.h"

// Crash path: a fixed local buffer, one open, one write, one close; no heap,
// no C runtime, and LogLock is always released.

void WriteCrashLog(EXCEPTION_POINTERS* pointers, const CrashTime& time) {
  TakeLock(TheCrashState.LogLock);
  if (TheCrashState.LogFilePath != nullptr) {
    bool existed = false;
    const PlatformFile file = OpenOrCreateForAppend(TheCrashState.LogFilePath, existed);
    if (IsOpenFile(file)) {
      if (existed) MoveToEnd(file);
      char record[kCrashRecordCapacity];
      FormatPlatformCrashRecord(record, time, CurrentProcessId(), CurrentThreadId(),
                                *pointers->ExceptionRecord, *pointers->ContextRecord);
      size_t length = BoundedLength(record, kCrashRecordCapacity);
      if (length == kCrashRecordCapacity) length = 0;  // no NUL: nothing sound to write
      WriteBytes(file, record, static_cast<uint32_t>(length));
      CloseFile(file);
    }
  }
  ReleaseLock(TheCrashState.LogLock);
}
