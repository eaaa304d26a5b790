#include "crash_dump.h"

#include "crash_state.h"
#include "dump_file_name.h"
#include "process_name_prefix.h"

void ComputeProcessNamePrefix() {
  auto* prefix =
      static_cast<char16_t*>(AllocateMemory(kProcessNamePrefixCapacity * sizeof(char16_t)));
  if (prefix == nullptr) return;
  for (size_t i = 0; i < kProcessNamePrefixCapacity; ++i) prefix[i] = u'\0';
  TheCrashState.ProcessNamePrefix = prefix;

  char16_t path[kExecutablePathCapacity];
  const uint32_t length = ReadExecutablePath(path, kExecutablePathCapacity);
  if (length == 0) return;
  // Older systems fill the whole buffer without a NUL when they cut the path.
  path[length < kExecutablePathCapacity ? length : kExecutablePathCapacity - 1] = u'\0';

  char16_t built[kProcessNamePrefixCapacity];
  BuildProcessNamePrefix(built, path);
  for (size_t i = 0; i < kProcessNamePrefixCapacity && built[i] != u'\0'; ++i) prefix[i] = built[i];
}

// Crash path: the name is built in a fixed local buffer from the prefix made
// at attach; no heap, no C runtime, and DumpLock is never held while the
// file is created.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, const CrashTime& time) {
  const uint32_t processId = CurrentProcessId();
  char16_t name[kDumpFileNameCapacity];

  TakeLock(TheCrashState.DumpLock);
  BuildDumpFileName(name, TheCrashState.DumpDirectory, TheCrashState.ProcessNamePrefix, time,
                    processId, pointers->ExceptionRecord->ExceptionCode);
  ReleaseLock(TheCrashState.DumpLock);

  const PlatformFile file = CreateNewFile(name);
  if (!IsOpenFile(file)) return;

  TakeLock(TheCrashState.DumpLock);
  WriteMiniDump(file, TheCrashState.MiniDumpType, pointers);
  ReleaseLock(TheCrashState.DumpLock);

  CloseFile(file);
}
