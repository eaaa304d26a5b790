// Crashes where the loader is at work, as a host meets them: a DLL that
// faults in its DllMain, and a dump that the platform fails part way. The
// recorder is loaded by path; the driver reads back the log and the dumps.
//
//   loader_host <module> <work> <case> <armed 0|1> <fixture> <refusing dbghelp>
//               <report thread 0|1>
//
//   attach-fault   LoadLibrary of a DLL whose DLL_PROCESS_ATTACH writes through
//                  null: the loader catches it and LoadLibrary returns null
//   exit-fault     a DLL loaded after the recorder whose DLL_PROCESS_DETACH at
//                  process exit writes through null: it runs before the
//                  recorder's own detach
//   exit-fault-after  the same DLL loaded before the recorder: its detach at
//                  process exit runs after the recorder's own
//   exit-frees     two copies of the DLL, loaded before and after the
//                  recorder, print the process heap's busy bytes at process
//                  exit, the one before the recorder's detach and the other
//                  after it (dbghelp.dll, loaded first, detaches after both)
//   refused-dump   a raise of 0xE0F1C0DE, which the host resumes, with the
//                  dbghelp.dll stand-in whose dumps fail loaded first
//
// With the report thread asked for (SetReportThread(1) before arming), the
// host prints its thread count once armed, so that the driver sees the
// report thread there while the crash happens.
//
// Every case ends with the host's main returning 0 (exit 0 through the C
// runtime's exit), as the same host does unarmed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "common/module_exports.h"
#include "common/process_counts.h"

namespace {

constexpr DWORD kResumedCode = 0xE0F1C0DE;

[[noreturn]] void Fail(const char* what) {
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  out[MAX_PATH - 1] = 0;
}

LONG CALLBACK ResumeOwnCode(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == kResumedCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

void SetFixture(const wchar_t* actions) {
  if (!SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", actions)) Fail("SetEnvironment");
}

// A copy of the fixture under a name of its own in the work folder, loaded.
void LoadFixtureCopy(const wchar_t* fixture, const wchar_t* work, const wchar_t* name) {
  wchar_t copy[MAX_PATH];
  JoinPath(copy, work, name);
  if (!CopyFileW(fixture, copy, FALSE)) Fail("CopyFileW");
  if (LoadLibraryW(copy) == nullptr) Fail("LoadLibraryW of a fixture copy");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 8) {
    Fail("usage: loader_host <module> <work> <case> <armed> <fixture> <dbghelp> <report thread>");
  }
  const wchar_t* which = argv[3];
  const bool armed = std::wcscmp(argv[4], L"1") == 0;
  const bool reportThread = std::wcscmp(argv[7], L"1") == 0;
  const wchar_t* fixture = argv[5];
  const bool refused = std::wcscmp(which, L"refused-dump") == 0;
  if (refused && LoadLibraryW(argv[6]) == nullptr) Fail("loading the dbghelp stand-in");
  // What detaches after the recorder at process exit is loaded before it.
  const bool after = std::wcscmp(which, L"exit-fault-after") == 0;
  if (after) {
    SetFixture(L"exit=fault");
    if (LoadLibraryW(fixture) == nullptr) Fail("LoadLibraryW");
  }
  const bool frees = std::wcscmp(which, L"exit-frees") == 0;
  if (frees) {
    SetFixture(L"exit=heap");
    if (LoadLibraryW(L"dbghelp.dll") == nullptr) Fail("LoadLibraryW of dbghelp.dll");
    LoadFixtureCopy(fixture, argv[2], L"detaches-after.dll");
  }

  ModuleExports recorder{};
  const char* problem = LoadModuleExports(argv[1], recorder);
  if (problem != nullptr) Fail(problem);
  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(log, argv[2], L"log.txt");
  JoinPath(dumps, argv[2], L"dumps");
  recorder.SetLogFileW(log);
  recorder.SetDumpDirectoryW(dumps);
  if (reportThread && recorder.SetReportThread(1) != 1) Fail("SetReportThread(1)");
  if (armed && recorder.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  std::printf("tid %lu\n", GetCurrentThreadId());
  std::printf("threads %lu\n", CountProcessThreads());

  if (std::wcscmp(which, L"attach-fault") == 0) {
    SetFixture(L"attach=fault");
    HMODULE module = LoadLibraryW(fixture);
    std::printf("loaded=%d error=%lu\n", module != nullptr ? 1 : 0, GetLastError());
  } else if (std::wcscmp(which, L"exit-fault") == 0) {
    SetFixture(L"exit=fault");
    if (LoadLibraryW(fixture) == nullptr) Fail("LoadLibraryW");
  } else if (frees) {
    LoadFixtureCopy(fixture, argv[2], L"detaches-before.dll");
  } else if (refused) {
    AddVectoredExceptionHandler(0, ResumeOwnCode);
    RaiseException(kResumedCode, 0, 0, nullptr);
    std::printf("resumed\n");
  } else if (!after) {
    Fail("no such case");
  }
  std::printf("done\n");
  return 0;
}
