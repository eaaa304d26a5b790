#include "crash/writers/crash_log.h"

#include "crash/pure/annotation_lines.h"
#include "crash/pure/record_details.h"
#include "crash/pure/string_bounds.h"
#include "crash/state/crash_state.h"
#include "crash/writers/platform_records.h"
#include "crash/writers/whole_files.h"

namespace {

// A record with its detail lines and the annotations' lines, for the single
// write; touched only by the thread that holds the report guard, so it needs
// no lock of its own. A full table of annotations at its longest fits whole.
char DetailedRecord[kCrashRecordCapacity + kRecordDetailsCapacity + kAnnotationLinesCapacity];
char UnhandledEntry[kUnhandledEntryCapacity];

// The length of a NUL-terminated text within `capacity`; 0 when it has no
// NUL there, since then nothing sound is left to write.
size_t SoundLength(const char* text, size_t capacity) {
  const size_t length = BoundedLength(text, capacity);
  return length == capacity ? 0 : length;
}

// How long a report tries for the log's lock while another report is past
// its bound: a setter holds it for microseconds, but that report may be
// stuck in its own record, holding it for ever.
constexpr uint32_t kLogLockTriesMs = 100;

bool TakeLogLock() {
  if (!AnotherReportOverdue()) {
    TakeLock(TheCrashState.LogLock);
    return true;
  }
  const uint32_t start = MillisecondsTicks();
  while (!TryTakeLock(TheCrashState.LogLock)) {
    if (MillisecondsTicks() - start >= kLogLockTriesMs) return false;
    SleepMilliseconds(1);
  }
  return true;
}

}  // namespace

FileOutcome AppendToCrashLog(const char* text, size_t length) {
  FileOutcome outcome = FileOutcome::NotAsked;
  if (!TakeLogLock()) return FileOutcome::Failed;
  if (TheCrashState.LogFilePath != nullptr) {
    outcome = FileOutcome::Failed;
    bool existed = false;
    const PlatformFile file = OpenOrCreateForAppend(TheCrashState.LogFilePath, existed);
    if (IsOpenFile(file)) {
      if (AppendWhole(file, existed, text, length)) outcome = FileOutcome::Written;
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
  if (report.Details == nullptr || length == 0) return AppendToCrashLog(record, length);

  // The detail lines, and the annotations' after them, follow the record
  // within the same write.
  for (size_t i = 0; i < length; ++i) DetailedRecord[i] = record[i];
  const size_t details = SoundLength(report.Details, kRecordDetailsCapacity);
  for (size_t i = 0; i < details; ++i) DetailedRecord[length + i] = report.Details[i];
  size_t total = length + details;
  if (report.Annotations != nullptr) {
    total += FormatAnnotationLines(DetailedRecord + total, sizeof DetailedRecord - total,
                                   *report.Annotations);
  }
  return AppendToCrashLog(DetailedRecord, total);
}

FileOutcome WriteUnhandledEntry(const CrashReport& report, const CrashTime& recordTime) {
  const CrashException exception = ReadCrashException(*report.Pointers->ExceptionRecord);
  const size_t length =
      FormatUnhandledEntry(UnhandledEntry, ReadCrashTime(ReadLocalTime()), report.ProcessId,
                           report.ThreadId, exception, sizeof(uintptr_t) == 8, recordTime);
  return AppendToCrashLog(UnhandledEntry, length);
}
