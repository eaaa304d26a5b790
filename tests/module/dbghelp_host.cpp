// A host that uses dbghelp itself, as a host with a symbol session of its
// own does (to name its own functions in a log, say), beside the recorder,
// which writes its dumps through a session of its own. One case a process,
// so that each meets dbghelp fresh:
//
//   unarmed  the host's session and its lookups, the recorder loaded and never armed
//   before   the host's session made before arming
//   after    the host's session made after arming
//
// At each stage the host looks up one of its own functions by address with
// SymFromAddr; armed, it catches one recorded exception (a record and a dump)
// and asks for one report. Every step's outcome goes to stdout, one line
// each, for the driver (dbghelp_host_test.py) to hold against the unarmed
// run's and to read the dumps:
//   session <0|1>        SymInitialize(GetCurrentProcess(), nullptr, TRUE)
//   lookup <stage> <name, or "failed <error>">
//   armed <result>       RegisterExceptionHandler()
//   raised               a recorded exception was raised and caught
//   report <result>      WriteReport()
//   disarmed <result>    UnregisterExceptionHandler()
//   cleanup <0|1>        SymCleanup(GetCurrentProcess())
//
// usage: dbghelp_host.exe <module> <work dir> <case>
#include <windows.h>
// dbghelp.h needs the types of windows.h.
#include <dbghelp.h>

#include <cstdio>
#include <string>

#include "common/module_exports.h"

namespace {

constexpr DWORD kRecordedCode = 0xE1DB0001;
constexpr DWORD kRequestedCode = 0xE1DB0002;

ModuleExports g_module;

[[noreturn]] void Die(const char* what) {
  std::printf("dbghelp_host: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

// The function the host looks up: exported, so that dbghelp knows its name
// from the executable's export table whatever debug information it reads.
extern "C" __declspec(dllexport) __declspec(noinline) int DbghelpHostLookedUp(int value) {
  return value * 3 + 1;
}

namespace {

void OpenHostSession() {
  const BOOL opened = SymInitialize(GetCurrentProcess(), nullptr, TRUE);
  std::printf("session %d\n", opened ? 1 : 0);
}

void LookUp(const char* stage) {
  union {
    SYMBOL_INFO info;
    char bytes[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  } symbol{};
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol.info.MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  const auto address = reinterpret_cast<DWORD64>(&DbghelpHostLookedUp);
  if (SymFromAddr(GetCurrentProcess(), address, &displacement, &symbol.info)) {
    std::printf("lookup %s %s\n", stage, symbol.info.Name);
  } else {
    std::printf("lookup %s failed %lu\n", stage, static_cast<unsigned long>(GetLastError()));
  }
}

// The host's own later handler: the recorded code is caught and goes on.
LONG CALLBACK ContinueRecordedCode(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == kRecordedCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                   : EXCEPTION_CONTINUE_SEARCH;
}

void RaiseAndCatch() {
  RaiseException(kRecordedCode, 0, 0, nullptr);
  std::printf("raised\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dbghelp_host.exe <module> <work dir> <unarmed|before|after>\n");
    return 2;
  }
  const std::wstring work = argv[2];
  const std::wstring mode = argv[3];
  if (mode != L"unarmed" && mode != L"before" && mode != L"after") Die("unknown case");
  if (const char* problem = LoadModuleExports(argv[1], g_module)) Die(problem);
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring dumps = work + L"\\dumps";
  CreateDirectoryW(dumps.c_str(), nullptr);
  g_module.SetLogFileW((work + L"\\crash.log").c_str());
  g_module.SetDumpDirectoryW(dumps.c_str());
  AddVectoredExceptionHandler(0, ContinueRecordedCode);
  // The result of the host's own call stays the host's: printed, so that a
  // lookup of a function that returns something else is no match.
  std::printf("value %d\n", DbghelpHostLookedUp(4));

  const bool armed = mode != L"unarmed";
  if (mode != L"after") {
    OpenHostSession();
    LookUp("opened");
  }
  if (armed) std::printf("armed %d\n", g_module.RegisterExceptionHandler());
  if (mode == L"after") {
    OpenHostSession();
    LookUp("opened");
  }
  LookUp("armed");
  if (armed) {
    RaiseAndCatch();
    LookUp("raised");
    std::printf("report %d\n", g_module.WriteReport(kRequestedCode));
    LookUp("reported");
    std::printf("disarmed %d\n", g_module.UnregisterExceptionHandler());
  }
  LookUp("disarmed");
  std::printf("cleanup %d\n", SymCleanup(GetCurrentProcess()) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
