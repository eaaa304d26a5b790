// A host that crashes for real, for check_dumps.py to read its dumps with an
// independent reader. It sets up the recorder as attach would, puts it first
// in the handler chain, and then, in this order:
//   raises kRaisedCode (recorded, then resumed by the host's own handler),
//   raises an ignored code (not recorded, resumed),
//   reads address 0x10 (an access violation, recorded, then stepped over),
//   writes address 0x20 (an access violation that nobody handles).
// The unhandled fault ends in the host's unhandled-exception filter, which
// exits with 77 when it sees that fault unchanged.
//
// Usage: crash_dump_host <directory>; the crash log is <directory>\crash.log.
// Prints "pid <n>", "read-fault <hex address>" and "write-fault <hex address>".
#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/context_access.h"
#include "common/symbol_session.h"
#include "crash/entry/crash_handler.h"
#include "crash/state/crash_state.h"
#include "crash/state/process_name_prefix_setup.h"
#include "crash/writers/crash_dump.h"
#include "fault_sites.h"

namespace {

constexpr DWORD kRaisedCode = 0xE0A71002;
constexpr DWORD kIgnoredCode = 0xE06D7363;
constexpr int kReachedUnhandledFilter = 77;

char16_t LogPath[MAX_PATH];
char16_t DumpDirectory[MAX_PATH];

LONG CALLBACK ForwardToRecorder(EXCEPTION_POINTERS* pointers) {
  return CrashHandlerCallback(pointers);
}

// After the recorder: resumes everything but the final write fault.
LONG CALLBACK ResumeTheHarmless(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == kRaisedCode || code == kIgnoredCode) return EXCEPTION_CONTINUE_EXECUTION;
  CONTEXT& context = *pointers->ContextRecord;
  if (code == EXCEPTION_ACCESS_VIOLATION &&
      InstructionPointer(context) == reinterpret_cast<uintptr_t>(FaultingReadInstruction)) {
    SetInstructionPointer(context, InstructionPointer(context) + kFaultingReadLength);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const bool unchanged =
      record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.ExceptionAddress == static_cast<const void*>(FaultingWriteInstruction);
  ExitProcess(unchanged ? kReachedUnhandledFilter : 78);
}

bool Copy(char16_t (&to)[MAX_PATH], const wchar_t* text) {
  const size_t length = wcslen(text);
  if (length == 0 || length >= MAX_PATH) return false;
  for (size_t i = 0; i <= length; ++i) to[i] = static_cast<char16_t>(text[i]);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_dump_host <directory>\n");
    return 2;
  }
  const std::wstring log = std::wstring(argv[1]) + L"\\crash.log";
  if (!Copy(DumpDirectory, argv[1]) || !Copy(LogPath, log.c_str())) return 2;

  OpenEmptySymbolSession();  // fast dumps under Wine
  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
  TheCrashState.LogFilePath = LogPath;
  TheCrashState.DumpDirectory = DumpDirectory;
  AddVectoredExceptionHandler(1, ForwardToRecorder);
  AddVectoredExceptionHandler(0, ResumeTheHarmless);
  SetUnhandledExceptionFilter(Unhandled);

  std::printf("pid %lu\n", GetCurrentProcessId());
  std::printf("read-fault %llx\n", static_cast<unsigned long long>(
                                       reinterpret_cast<uintptr_t>(FaultingReadInstruction)));
  std::printf("write-fault %llx\n", static_cast<unsigned long long>(
                                        reinterpret_cast<uintptr_t>(FaultingWriteInstruction)));
  std::fflush(stdout);

  RaiseException(kRaisedCode, 0, 0, nullptr);
  RaiseException(kIgnoredCode, 0, 0, nullptr);
  FaultingRead(reinterpret_cast<const void*>(0x10));
  FaultingWrite(reinterpret_cast<void*>(0x20));
  return 1;  // the write fault never returns here
}
