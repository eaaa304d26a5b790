#include "crash_dump.h"

#include "crash_state.h"
#include "pure/dump_file_name.h"

// Crash path: the name is built in a fixed local buffer from the prefix made
// at attach; no heap, no C runtime, and DumpLock is never held while the
// file is created. A dump is never started by a thread that holds the
// loader lock (a crash inside a DllMain, or at process exit): the platform's
// dump waits for that lock, which under some versions of Wine never ends
// when the caller itself holds it. A dump the platform fails leaves no file.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, const CrashTime& time) {
  if (LoaderLockOwnerThreadId() == CurrentThreadId()) return;
  const uint32_t processId = CurrentProcessId();
  char16_t name[kDumpFileNameCapacity];

  TakeLock(TheCrashState.DumpLock);
  const bool usable =
      BuildDumpFileName(name, TheCrashState.DumpDirectory, TheCrashState.ProcessNamePrefix, time,
                        processId, pointers->ExceptionRecord->ExceptionCode);
  ReleaseLock(TheCrashState.DumpLock);
  if (!usable) return;

  const PlatformFile file = CreateNewFile(name);
  if (!IsOpenFile(file)) return;

  TakeLock(TheCrashState.DumpLock);
  const bool written = WriteMiniDump(file, TheCrashState.MiniDumpType, pointers);
  ReleaseLock(TheCrashState.DumpLock);

  if (!written) DiscardOnClose(file);
  CloseFile(file);
}
