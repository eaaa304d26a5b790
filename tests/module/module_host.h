// What the case groups of module_host.exe share: the work directory, the
// summary for module_host_test.py, and raising an exception with the
// host's own handler watching it.
#pragma once

#include <windows.h>

#include <string>

#include "common/module_exports.h"
#include "common/utf8_text.h"
#include "host_failures.h"

extern const wchar_t kModuleName[];
extern const std::wstring kMainLog;    // relative to the work directory
extern const std::wstring kMainDumps;  // relative to the work directory

extern std::wstring g_work;    // the work directory, no trailing backslash
extern std::string g_summary;  // UTF-8 lines, tab-separated key=value fields
extern const char* g_step;     // named in notes, to tell where a stray exception came from

void Expect(bool condition, const char* what);
std::wstring Full(const std::wstring& relative);
std::string Hex(DWORD value);
void MakeDirectory(const std::wstring& path);

// Where the module should put one exception: a log file and a dump location
// relative to the work directory. "-" means nowhere.
struct Expected {
  bool recorded;
  std::wstring log;       // log file, or "-"
  std::wstring dumps;     // dump directory ("cwd" is the current directory), or "-"
  std::wstring dumpFile;  // an exact dump file name instead of a directory
};

inline Expected Recorded(const std::wstring& log, const std::wstring& dumps) {
  return {true, log, dumps, L""};
}
inline const Expected kNotRecorded{false, L"-", L"-", L""};

// Registers the host's own handler, asking to run first (the module, armed
// later with the same request, still runs ahead of it). It continues only
// the expected exception, on the calling thread.
void InstallHostHandler();

// Raises `code` with RaiseException (a breakpoint with a real int3); the
// host's handler continues it, and the raise is noted in the summary.
void Raise(const char* label, DWORD code, const Expected& expected);

// Writes to address 0x10 with known values in the registers; the host's
// handler steps over the fault, which is at FaultingInstructionAddress().
void RaiseAccessViolation(const char* label, const Expected& expected);
uintptr_t FaultingInstructionAddress();

// --- The case groups, in the order the host runs them ---

// Register and Unregister results, and raises while disarmed and rearmed.
void ArmingResults(const ModuleExports& m);
// The registers of a real fault.
void AccessViolation();
// Both sides of every edge of the ignore list.
void BoundaryCases();
// The dump type reaches the dump call unchanged.
void DumpTypes(const ModuleExports& m);
// Good and bad arguments to each of the four path setters.
void PathCases(const ModuleExports& m);
// Unloaded while armed, then loaded again from `path`.
void UnloadWhileArmed(const wchar_t* path, ModuleExports& m);
