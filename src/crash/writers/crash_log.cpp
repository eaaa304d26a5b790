#include "crash/writers/crash_log.h"

#include "crash/pure/record_details.h"
#include "crash/pure/string_bounds.h"
#include "crash/state/crash_state.h"
#include "crash/writers/platform_records.h"

namespace {

// A record with its detail lines, for the single write; touched only by the
// thread that holds the report guard, so it needs no lock of its own.
char DetailedRecord[kCrashRecordCapacity + kRecordDetailsCapacity];
char UnhandledEntry[kUnhandledEntryCapacity];

// The length of a NUL-terminated text within `capacity`; 0 when it has no
// NUL there, since then nothing sound is left to write.
size_t SoundLength(const char* text, size_t capacity) {
  const size_t length = BoundedLength(text, capacity);
  return length == capacity ? 0 : length;
}

}  // namespace

FileOutcome AppendToCrashLog(const char* text, size_t length) {
  FileOutcome outcome = FileOutcome::NotAsked;
  TakeLock(TheCrashState.LogLock);
  if (TheCrashState.LogFilePath != nullptr) {
    outcome = FileOutcome::Failed;
    bool existed = false;
    const PlatformFile file = OpenOrCreateForAppend(TheCrashState.LogFilePath, existed);
    if (IsOpenFile(file)) {
      if (existed) MoveToEnd(file);
      if (length > 0 && WriteBytes(file, text, static_cast<uint32_t>(length))) {
        outcome = FileOutcome::Written;
      }
      CloseFile(file);
    }
  }
  ReleaseLock(TheCrashState.LogLock);
  return outcome;
}

FileOutcome WriteCrashLog(const CrashReport& report) {
  char record[kCrashRecordCapacity];
  FormatPlatformCrashRecord(record, report.Time, report.ProcessId, report.ThreadId,
                            *report.Pointers->ExceptionRecord, *report.Pointers->ContextRecord);
  const size_t length = SoundLength(record, kCrashRecordCapacity);
  if (report.Details == nullptr) return AppendToCrashLog(record, length);

  // The detail lines follow the record within the same write.
  for (size_t i = 0; i < length; ++i) DetailedRecord[i] = record[i];
  const size_t details = SoundLength(report.Details, kRecordDetailsCapacity);
  for (size_t i = 0; i < details; ++i) DetailedRecord[length + i] = report.Details[i];
  return AppendToCrashLog(DetailedRecord, length > 0 ? length + details : 0);
}

FileOutcome WriteUnhandledEntry(const CrashReport& report, const CrashTime& recordTime) {
  const CrashException exception = ReadCrashException(*report.Pointers->ExceptionRecord);
  const size_t length =
      FormatUnhandledEntry(UnhandledEntry, ReadCrashTime(ReadLocalTime()), report.ProcessId,
                           report.ThreadId, exception, sizeof(uintptr_t) == 8, recordTime);
  return AppendToCrashLog(UnhandledEntry, length);
}
