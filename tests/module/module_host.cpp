// A host as a real application meets the module: loaded by path, every export
// looked up by name and by ordinal, configured, armed and crashed on purpose,
// then unloaded while armed. Each exception is continued by the host's own
// vectored handler, registered before the module arms, so the module's
// handler must have run ahead of it and let the exception go on unchanged.
//
// usage: module_host.exe <module path> <empty work directory>
//
// What the host checks itself (results of the exports, what its own handler
// saw) fails the exit code. What it raised, where the record and the dump
// are expected, and the registers that its handler saw go to summary.txt in
// the work directory, which module_host_test.py holds against the log and
// dump files.
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstdio>

#include "common/context_access.h"
#include "common/symbol_session.h"
#include "known_registers.h"
#include "module_host.h"

const wchar_t kModuleName[] = ORVANTHEL_MODULE_FILE_NAME;
const std::wstring kMainLog = L"main.log";
const std::wstring kMainDumps = L"dumps-main";

std::wstring g_work;
std::string g_summary;
const char* g_step = "start";

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

std::wstring Full(const std::wstring& relative) { return g_work + L"\\" + relative; }

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

void MakeDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("cannot create directory %s", Utf8(path).c_str());
  }
}

namespace {

bool WriteSummary() {
  const HANDLE file = CreateFileW(Full(L"summary.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, g_summary.data(), static_cast<DWORD>(g_summary.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == g_summary.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: module_host.exe <module path> <work directory>\n");
    return 2;
  }
  OpenEmptySymbolSession();  // fast dumps under Wine
  g_work = argv[2];
  while (!g_work.empty() && g_work.back() == L'\\') g_work.pop_back();
  MakeDirectory(Full(L"cwd"));
  MakeDirectory(Full(kMainDumps));
  MakeDirectory(Full(L"dumps-types"));
  SetCurrentDirectoryW(Full(L"cwd").c_str());

  // Registered before the module arms and asking to run first: the module,
  // armed later with the same request, still runs ahead of it.
  InstallHostHandler();

  ModuleExports m;
  if (const char* problem = LoadModuleExports(argv[1], m)) {
    Fail("%s; nothing more to test", problem);
    return 1;
  }
  char header[64];
  std::snprintf(header, sizeof header, "pid\t%lu\nacp\t%u\n", GetCurrentProcessId(), GetACP());
  g_summary += header;
  // Where the known-register fault happens and what it loads, as the record
  // prints them.
  g_summary += "fault\t" + RecordHex(FaultingInstructionAddress()) + "\n";
  g_summary += "loaded\t" + DescribeKnownRegisters() + "\n";

  g_step = "arming results";
  ArmingResults(m);
  g_step = "access violation";
  AccessViolation();
  g_step = "ignore-list boundaries";
  BoundaryCases();
  g_step = "dump types";
  DumpTypes(m);
  g_step = "path cases";
  PathCases(m);
  g_step = "unload while armed";
  UnloadWhileArmed(argv[1], m);

  if (!WriteSummary()) Fail("cannot write the summary");
  SymCleanup(GetCurrentProcess());
  std::printf("module host: %d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
