#include "crash/writers/crash_dump.h"

#include "crash/pure/annotation_stream.h"
#include "crash/pure/dump_file_name.h"
#include "crash/state/crash_state.h"
#include "crash/writers/whole_files.h"

namespace {

// The annotations' stream of the dump being written; touched only by the
// thread that holds the report guard.
uint8_t AnnotationStream[kAnnotationStreamCapacity];

}  // namespace

// The name is built from the prefix made at attach, the annotations' stream from the report's copy
// of them before the dump lock is taken. A dump is never started for a thread that holds the
// loader lock (a crash inside a DllMain, or at process exit): the platform's dump waits for that
// lock, which under some versions of Wine never ends when the caller itself holds it. A dump the
// platform fails, or leaves cut short, leaves no file.
FileOutcome WriteCrashDump(const CrashReport& report) {
  if (LoaderLockOwnerThreadId() == report.ThreadId) return FileOutcome::Failed;
  // Nor while another report is past its bound: its dump holds DumpLock, and
  // this one would wait for whatever that one waits for.
  if (AnotherReportOverdue()) return FileOutcome::Failed;
  char16_t name[kDumpFileNameCapacity];

  TakeLock(TheCrashState.DumpLock);
  const bool usable = BuildDumpFileName(
      name, TheCrashState.DumpDirectory, TheCrashState.ProcessNamePrefix, report.Time,
      report.ProcessId, report.Pointers->ExceptionRecord->ExceptionCode);
  ReleaseLock(TheCrashState.DumpLock);
  if (!usable) return FileOutcome::Failed;

  const PlatformFile file = CreateNewFile(name);
  if (!IsOpenFile(file)) return FileOutcome::Failed;

  // On the report thread: its stack, the recorder's own, is no part of what
  // the dump shows (under Wine 8 it would be a megabyte of every dump, its
  // whole stack being committed); and the file is to be discarded until the
  // dump is written, since the process may end meanwhile (its thread went
  // on after the bound) and would leave it cut short.
  const uint32_t self = CurrentThreadId();
  const uint32_t leftOut = IsReportThread(self) ? self : 0;
  if (leftOut != 0) DiscardOnClose(file);
  // Without annotations no stream: the call is what it always was.
  const size_t stream =
      report.Annotations != nullptr
          ? BuildAnnotationStream(AnnotationStream, sizeof AnnotationStream, *report.Annotations)
          : 0;
  const MINIDUMP_USER_STREAM annotations{kAnnotationStreamType, static_cast<ULONG>(stream),
                                         AnnotationStream};
  TakeLock(TheCrashState.DumpLock);
  const bool reported =
      WriteMiniDump(file, TheCrashState.DumpSession, TheCrashState.MiniDumpType, report.ThreadId,
                    report.Pointers, leftOut, stream > 0 ? &annotations : nullptr);
  ReleaseLock(TheCrashState.DumpLock);
  const bool written = reported && IsWholeDump(file);

  if (!written && leftOut == 0) DiscardOnClose(file);
  if (written && leftOut != 0) KeepOnClose(file);
  CloseFile(file);
  return written ? FileOutcome::Written : FileOutcome::Failed;
}
