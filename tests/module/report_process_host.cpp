// The report process as a host meets it: the module loaded by path, the
// handler set with SetReportProcessW, faults caught and crashes for real,
// with locks held elsewhere or by the faulting thread itself. The driver
// (report_process_test.py) reads back the log and the dumps, and holds each
// run against the same host unarmed or in-process.
//
//   report_process_host <module> <handler> <work> same <format 0|1>
//   report_process_host <module> <handler> <work> crash <unarmed|process> <lock> <fixture>
//       lock: none | heap | loader | heap-self
//   report_process_host <module> <handler> <work> unhandled <unarmed|process|inprocess>
//   report_process_host <module> <handler> <work> switches
//   report_process_host <module> <handler> <work> killed-mid-dump
//   report_process_host <module> <handler> <work> outlive
//   report_process_host <module> <handler> <work> past-bound
//   report_process_host <module> <handler> <work> unload-mid-report <unarmed|process>
//   report_process_host <module> <handler> <work> stuck-then-crash <unarmed|process> <format 0|1>
//       <worker|own>
//   report_process_host <module> <handler> <work> overflow <main|worker> <unarmed|process>
//   report_process_host <module> <handler> <work> crowd <unarmed|process>
//   report_process_host <module> <handler> <work> dllmain <unarmed|process> <fixture>
//   report_process_host <module> <handler> <work> cycles <count>
//
// The host opens an empty symbol session first, as the bench does, so that
// an in-process dump costs what it costs with one.
#include <windows.h>

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/handle_probe.h"
#include "common/handler_children.h"
#include "common/module_exports.h"
#include "common/process_counts.h"
#include "common/symbol_session.h"
#include "common/whole_lines.h"
#include "known_registers.h"

namespace {

constexpr DWORD kHangTimeoutMs = 60000;  // hang detection only
constexpr DWORD kRequestCode = 0xE0F17020;
constexpr DWORD kResumedCode = 0xE0F17030;
// How long a lock stays held after the crash before the host lets it go, so
// that the process can end: the report must be whole by then.
constexpr DWORD kLockHeldMs = 8000;
constexpr SIZE_T kWorkerStack = 1024 * 1024;

ModuleExports recorder;
const wchar_t* handlerPath;
const wchar_t* workFolder;

[[noreturn]] void Fail(const char* what) {
  PrintLine("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

void Expect(const char* what, long got, long expected) {
  PrintLine("%s %ld\n", what, got);
  if (got != expected) {
    PrintLine("FAIL %s: %ld, %ld expected\n", what, got, expected);
    std::fflush(stdout);
    ExitProcess(1);
  }
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  out[MAX_PATH - 1] = 0;
}

unsigned long long Now100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The host's own last handler: a fault of the known-register routine
// returns from it, and the host's own code resumes.
LONG CALLBACK Resume(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if ((code & 0xFFFFFFF0u) == kResumedCode) return EXCEPTION_CONTINUE_EXECUTION;
  if (code == EXCEPTION_ACCESS_VIOLATION &&
      pointers->ExceptionRecord->ExceptionAddress == FaultingInstruction) {
#if defined(_WIN64)
    pointers->ContextRecord->Rip = reinterpret_cast<DWORD64>(AfterFault);
#else
    pointers->ContextRecord->Eip = reinterpret_cast<DWORD>(AfterFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void Load(const wchar_t* module) {
  if (const char* problem = LoadModuleExports(module, recorder)) Fail(problem);
  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(log, workFolder, L"log.txt");
  JoinPath(dumps, workFolder, L"dumps");
  recorder.SetLogFileW(log);
  recorder.SetDumpDirectoryW(dumps);
}

void Arm(const wchar_t* mode) {
  if (std::wcscmp(mode, L"unarmed") == 0) return;
  if (std::wcscmp(mode, L"process") == 0) {
    Require(recorder.SetReportProcessW(handlerPath) == 1, "SetReportProcessW");
  }
  Require(recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
}

// The handler processes that are children of `parent`, by Toolhelp.
HandlerChildren HandlerChildrenOf(DWORD parent) {
  const HandlerChildren found = FindHandlerChildren(parent);
  Require(found.Listed, "CreateToolhelp32Snapshot");
  return found;
}

// The count once it has settled at `expected`, or what it is after the
// bound: a handler takes a moment to be gone from the list.
DWORD ChildrenOnceAt(DWORD expected) {
  const ULONGLONG start = GetTickCount64();
  DWORD count = HandlerChildrenOf(GetCurrentProcessId()).Count;
  while (count != expected && GetTickCount64() - start < 5000) {
    Sleep(10);
    count = HandlerChildrenOf(GetCurrentProcessId()).Count;
  }
  return count;
}

DWORD Handles() {
  DWORD open = 0;
  Require(ProbeOpenHandles(&open), "handle values too high to count");
  return open;
}

void KillHandler() {
  const HandlerChildren children = HandlerChildrenOf(GetCurrentProcessId());
  Require(children.Count == 1, "one handler to kill");
  const HANDLE handler = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, children.LastId);
  Require(handler != nullptr, "OpenProcess of the handler");
  Require(TerminateProcess(handler, 9) != 0, "TerminateProcess");
  WaitForSingleObject(handler, 5000);
  CloseHandle(handler);
}

void RaiseResumed(DWORD code) {
  RaiseException(code, 0, 0, nullptr);
  PrintLine("raised 0x%08lX tid=%lu\n", code, GetCurrentThreadId());
}

// --- same ----------------------------------------------------------------------------
// The same fault and the same request, from the same call sites, through the
// handler first and in this process then, with annotations set: the records
// must be the same but for their time, and the dumps carry the same pairs.

// Keys and values of every kind a record escapes: quotes, a backslash, line
// ends, control bytes, and UTF-8 of two, three and four bytes.
const char* const kSameAnnotations[][2] = {
    {"sentry[release]", "2.7.1"},
    {"sentry[tags][channel]", "beta \"quoted\" back\\slash"},
    {"lines", "one\r\ntwo\tthree\x01\x7F"},
    {"user", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
};

// The file name of each module of this process, as one line for the driver.
void PrintModules(int pass) {
  std::string names;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = snapshot != INVALID_HANDLE_VALUE && Module32FirstW(snapshot, &module); more;
       more = Module32NextW(snapshot, &module)) {
    char name[3 * MAX_MODULE_NAME32 + 4];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, module.szModule, -1, name, sizeof name, nullptr, nullptr);
    if (length > 0) names.append(name).append("|");
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  PrintLine("pass %d modules=%s\n", pass, names.c_str());
}

int RunSame(const wchar_t* format) {
  Require(recorder.SetRecordFormat(std::wcscmp(format, L"1") == 0 ? 1 : 0) == 1, "format");
  for (const auto& pair : kSameAnnotations) {
    Require(recorder.SetAnnotation(pair[0], pair[1]) == 1, "SetAnnotation");
  }
  Require(recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  AddVectoredExceptionHandler(0, Resume);
  for (int pass = 0; pass < 2; ++pass) {
    Require(recorder.SetReportProcessW(pass == 0 ? handlerPath : nullptr) == 1,
            "SetReportProcessW");
    PrintLine("pass %d %s children=%lu\n", pass, pass == 0 ? "process" : "here",
              HandlerChildrenOf(GetCurrentProcessId()).Count);
    PrintModules(pass);
    RaiseAccessViolationWithKnownRegisters();
    Expect("requested", recorder.WriteReport(kRequestCode), 1);
  }
  PrintLine("tid=%lu\n", GetCurrentThreadId());
  PrintLine("done\n");
  return 0;
}

// --- crash -----------------------------------------------------------------------------

HANDLE entered;
HANDLE releaseLock;

DWORD WINAPI HoldHeapLock(void*) {
  const HANDLE heap = GetProcessHeap();
  HeapLock(heap);
  SetEvent(entered);
  WaitForSingleObject(releaseLock, INFINITE);
  HeapUnlock(heap);
  return 0;
}

struct HeldLoad {
  const wchar_t* Fixture;
};

DWORD WINAPI HoldLoaderLock(void* argument) {
  LoadLibraryW(static_cast<HeldLoad*>(argument)->Fixture);
  return 0;
}

HANDLE releaserRuns;

// Lets the lock go kLockHeldMs after it was taken, so that the process can
// end: what the report was to write is whole by then, or never comes. Using
// nothing that takes the lock: the C runtime's output may take the heap lock.
// It must have run before the lock is taken, not merely been made: a
// thread's start takes the heap lock (Wine 8 allocates its fiber-local data
// there) and the loader lock (its DLL_THREAD_ATTACH), and a releaser that
// starts behind the holder waits for the lock it is to let go, for ever.
DWORD WINAPI ReleaseLater(void*) {
  SetEvent(releaserRuns);
  WaitForSingleObject(entered, INFINITE);
  Sleep(kLockHeldMs);
  SetEvent(releaseLock);
  return 0;
}

int RunCrash(const wchar_t* mode, const wchar_t* lock, const wchar_t* fixture) {
  Arm(mode);
  wchar_t enteredName[64], releaseName[64];
  _snwprintf(enteredName, 64, L"orvanthel-rp-entered-%lu", GetCurrentProcessId());
  _snwprintf(releaseName, 64, L"orvanthel-rp-release-%lu", GetCurrentProcessId());
  entered = CreateEventW(nullptr, TRUE, FALSE, enteredName);
  releaseLock = CreateEventW(nullptr, TRUE, FALSE, releaseName);
  releaserRuns = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Require(entered != nullptr && releaseLock != nullptr && releaserRuns != nullptr, "CreateEventW");
  static HeldLoad load{fixture};
  HANDLE holder = nullptr;
  Require(CreateThread(nullptr, 0, ReleaseLater, nullptr, 0, nullptr) != nullptr, "CreateThread");
  Require(WaitForSingleObject(releaserRuns, kHangTimeoutMs) == WAIT_OBJECT_0,
          "the releaser never ran");
  // What the fault prints, before any lock is held.
  PrintLine("faulting tid=%lu at=%llu\n", GetCurrentThreadId(), Now100ns());
  if (std::wcscmp(lock, L"heap") == 0) {
    holder = CreateThread(nullptr, 0, HoldHeapLock, nullptr, 0, nullptr);
  } else if (std::wcscmp(lock, L"loader") == 0) {
    SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_ENTERED", enteredName);
    SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_RELEASE", releaseName);
    SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", L"attach=hold");
    holder = CreateThread(nullptr, kWorkerStack, HoldLoaderLock, &load,
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  if (holder != nullptr) {
    Require(WaitForSingleObject(entered, kHangTimeoutMs) == WAIT_OBJECT_0, "never entered");
  }
  if (std::wcscmp(lock, L"heap-self") == 0) HeapLock(GetProcessHeap());
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
}

// --- unhandled ------------------------------------------------------------------------------
// Dump policy 1 and record format 1: a fault caught, recorded with no dump,
// then a crash, whose dump and entry the unhandled filter writes.

int RunUnhandled(const wchar_t* mode) {
  Require(recorder.SetDumpPolicy(1) == 1 && recorder.SetRecordFormat(1) == 1, "report settings");
  Arm(mode);
  const PVOID resume = AddVectoredExceptionHandler(0, Resume);
  RaiseAccessViolationWithKnownRegisters();
  RemoveVectoredExceptionHandler(resume);
  PrintLine("faulting tid=%lu at=%llu\n", GetCurrentThreadId(), Now100ns());
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
}

// --- switches ---------------------------------------------------------------------------

// Whether the handler holds `stray`, an inheritable handle of this process
// that was not handed to it: a handle inherited keeps its value, so the
// handler's handle of that value, duplicated back here, would be the same
// event, and setting it would set ours.
int HandlerHolds(HANDLE stray) {
  const HANDLE handler =
      OpenProcess(PROCESS_DUP_HANDLE, FALSE, HandlerChildrenOf(GetCurrentProcessId()).LastId);
  Require(handler != nullptr, "OpenProcess of the handler");
  HANDLE back = nullptr;
  const bool duplicated = DuplicateHandle(handler, stray, GetCurrentProcess(), &back,
                                          EVENT_MODIFY_STATE, FALSE, 0) != 0;
  if (duplicated) {
    SetEvent(back);
    CloseHandle(back);
  }
  CloseHandle(handler);
  return WaitForSingleObject(stray, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int RunSwitches(const wchar_t* module, const wchar_t* self) {
  const DWORD handles0 = Handles();
  Load(module);
  AddVectoredExceptionHandler(0, Resume);
  wchar_t missing[MAX_PATH];
  JoinPath(missing, workFolder, L"no-such-handler.exe");
  wchar_t notExecutable[MAX_PATH];
  JoinPath(notExecutable, workFolder, L"log.txt");
  // Refused: nothing changes, nothing runs.
  Expect("missing", recorder.SetReportProcessW(missing), 0);
  Expect("not_executable", recorder.SetReportProcessW(notExecutable), 0);
  Expect("not_ours", recorder.SetReportProcessW(self), 0);
  Expect("not_ours_ansi", recorder.SetReportProcessA("Z:\\no\\such\\handler.exe"), 0);
  Expect("children_refused", static_cast<long>(ChildrenOnceAt(0)), 0);
  Expect("off", recorder.SetReportProcessW(nullptr), 1);
  Expect("off_empty", recorder.SetReportProcessW(L""), 1);
  // Set while unarmed: it runs from the call, holding none of this process's
  // other inheritable handles where the platform limits them.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE stray = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  Require(stray != nullptr, "CreateEventW");
  Expect("set", recorder.SetReportProcessW(handlerPath), 1);
  Expect("children_set", static_cast<long>(HandlerChildrenOf(GetCurrentProcessId()).Count), 1);
  PrintLine("stray_inherited=%d\n", HandlerHolds(stray));
  CloseHandle(stray);
  Expect("refused_keeps", recorder.SetReportProcessW(missing), 0);
  Expect("children_kept", static_cast<long>(HandlerChildrenOf(GetCurrentProcessId()).Count), 1);
  Expect("armed", recorder.RegisterExceptionHandler(), 1);
  Expect("children_armed", static_cast<long>(HandlerChildrenOf(GetCurrentProcessId()).Count), 1);
  RaiseResumed(kResumedCode);
  Expect("requested", recorder.WriteReport(kRequestCode), 1);
  // Set again: a new handler replaces the one before.
  Expect("replaced", recorder.SetReportProcessW(handlerPath), 1);
  Expect("children_replaced", static_cast<long>(ChildrenOnceAt(1)), 1);
  RaiseResumed(kResumedCode + 1);
  // Killed before a crash: the report is written as without it, and the
  // next call starts another.
  KillHandler();
  Expect("children_killed", static_cast<long>(ChildrenOnceAt(0)), 0);
  RaiseResumed(kResumedCode + 2);
  Expect("requested_killed", recorder.WriteReport(kRequestCode + 1), 1);
  Expect("restarted", recorder.SetReportProcessW(handlerPath), 1);
  Expect("children_restarted", static_cast<long>(ChildrenOnceAt(1)), 1);
  RaiseResumed(kResumedCode + 3);
  // Files that cannot be written through the handler: WriteReport says so.
  wchar_t nowhere[MAX_PATH], log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(nowhere, workFolder, L"no-such-folder");
  JoinPath(log, workFolder, L"log.txt");
  JoinPath(dumps, workFolder, L"dumps");
  recorder.SetDumpDirectoryW(nowhere);
  Expect("requested_no_dump_folder", recorder.WriteReport(kRequestCode + 2), 0);
  recorder.SetDumpDirectoryW(dumps);
  wchar_t unwritable[MAX_PATH];
  JoinPath(unwritable, nowhere, L"log.txt");
  recorder.SetLogFileW(unwritable);
  Expect("requested_no_log_folder", recorder.WriteReport(kRequestCode + 3), 0);
  recorder.SetLogFileW(log);
  // Disarmed, it ends; armed again, it starts again.
  Expect("disarmed", recorder.UnregisterExceptionHandler(), 1);
  Expect("children_disarmed", static_cast<long>(ChildrenOnceAt(0)), 0);
  RaiseResumed(kResumedCode + 4);  // unarmed: not recorded
  Expect("rearmed", recorder.RegisterExceptionHandler(), 1);
  Expect("children_rearmed", static_cast<long>(ChildrenOnceAt(1)), 1);
  RaiseResumed(kResumedCode + 5);
  Expect("off_armed", recorder.SetReportProcessW(nullptr), 1);
  Expect("children_off", static_cast<long>(ChildrenOnceAt(0)), 0);
  RaiseResumed(kResumedCode + 6);  // in this process
  Expect("off_ansi", recorder.SetReportProcessA(nullptr), 1);
  // The same path in the ANSI code page.
  char ansi[MAX_PATH * 3];
  Require(WideCharToMultiByte(CP_ACP, 0, handlerPath, -1, ansi, sizeof ansi, nullptr, nullptr) > 0,
          "WideCharToMultiByte");
  Expect("set_ansi", recorder.SetReportProcessA(ansi), 1);
  Expect("children_ansi", static_cast<long>(ChildrenOnceAt(1)), 1);
  // Unloaded armed: the handler ends with it.
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary");
  Expect("children_unloaded", static_cast<long>(ChildrenOnceAt(0)), 0);
  Expect("handles_unloaded", static_cast<long>(Handles()), static_cast<long>(handles0));
  RaiseResumed(kResumedCode + 7);  // unloaded: not recorded
  PrintLine("done\n");
  return 0;
}

// --- killed-mid-dump -----------------------------------------------------------------------

// Holds the handler `handler` still at a moment when its dump has none of
// this process's threads suspended: the dump suspends each thread for a
// moment to read its registers and stack, and a thread left suspended by a
// handler held still (or killed) would stay so, bound or not. The tries it
// took.
// A full-memory dump's first part holds the threads, each suspended by the
// handler's dump for a moment while it is read; then comes the memory, tens
// of megabytes, while no thread of this process is suspended. The handler is
// held or killed there: past this much of the file.
constexpr ULONGLONG kPastTheThreadsBytes = ULONGLONG{4} << 20;

// True once a dump file in the dumps folder holds kPastTheThreadsBytes; false
// when none does within the hang timeout.
bool WaitForDumpInItsMemory() {
  wchar_t pattern[MAX_PATH];
  JoinPath(pattern, workFolder, L"dumps\\*.dmp");
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < kHangTimeoutMs) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      const ULONGLONG size = (ULONGLONG{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
      if (size >= kPastTheThreadsBytes) return true;
    }
    Sleep(0);
  }
  return false;
}

DWORD HoldWithNoThreadSuspended(DWORD handler) {
  const ULONGLONG start = GetTickCount64();
  for (DWORD tries = 1;; ++tries) {
    HoldThreadsOf(handler, true);
    if (SuspendedThreadsOfThisProcess(GetCurrentThreadId()).Count == 0) return tries;
    HoldThreadsOf(handler, false);
    Require(GetTickCount64() - start < kHangTimeoutMs, "a thread of the host stays suspended");
    Sleep(1);
  }
}

// Ends the handler while its dump writes the host's memory (see above),
// held first where it leaves no thread of this process suspended.
DWORD WINAPI KillAtFirstDump(void*) {
  if (!WaitForDumpInItsMemory()) {
    PrintLine("FAIL no dump file appeared\n");
    return 1;
  }
  PrintLine("dump seen, killing the handler\n");
  const DWORD tries = HoldWithNoThreadSuspended(HandlerChildrenOf(GetCurrentProcessId()).LastId);
  PrintLine("held to be killed tries=%lu\n", tries);
  KillHandler();
  PrintLine("killed at=%llu\n", Now100ns());
  return 0;
}

int RunKilledMidDump() {
  // A dump of the whole memory takes long enough to be caught half way.
  recorder.SetMiniDumpType(MiniDumpWithFullMemory);
  Arm(L"process");
  Require(CreateThread(nullptr, 0, KillAtFirstDump, nullptr, 0, nullptr) != nullptr,
          "CreateThread");
  PrintLine("faulting tid=%lu at=%llu\n", GetCurrentThreadId(), Now100ns());
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
}

// --- past-bound ----------------------------------------------------------------------------------
// A report that outlives its bound: the handler is held still once its
// dump is in the host's memory, and let go once the faulting thread has gone on.

// Set when the handler held still is to be let go; handlerHeld once it is.
HANDLE letGo;
volatile LONG handlerHeld;

// HoldHandlerAtFirstDump's parameter for a hold in the dump's memory part.
void* const kInItsMemory = reinterpret_cast<void*>(uintptr_t{1});

// With a non-null parameter the hold waits until the dump is in the host's
// memory (a report held past its bound); without, it is taken as soon as the
// dump file appears (an unload that meets a report).
DWORD WINAPI HoldHandlerAtFirstDump(void* inItsMemory) {
  const DWORD handler = HandlerChildrenOf(GetCurrentProcessId()).LastId;
  if (inItsMemory != nullptr) {
    WaitForDumpInItsMemory();
  } else {
    wchar_t pattern[MAX_PATH];
    JoinPath(pattern, workFolder, L"dumps\\*.dmp");
    for (;;) {
      WIN32_FIND_DATAW found;
      const HANDLE search = FindFirstFileW(pattern, &found);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        break;
      }
      Sleep(0);
    }
  }
  const DWORD tries = HoldWithNoThreadSuspended(handler);
  InterlockedExchange(&handlerHeld, 1);
  PrintLine("handler held tries=%lu\n", tries);
  WaitForSingleObject(letGo, INFINITE);
  HoldThreadsOf(handler, false);
  PrintLine("handler let go\n");
  return 0;
}

// The bytes of the dump files in the dumps folder, as they are now.
ULONGLONG DumpBytesLeft() {
  wchar_t pattern[MAX_PATH];
  JoinPath(pattern, workFolder, L"dumps\\*.dmp");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  ULONGLONG bytes = 0;
  do bytes += (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return bytes;
}

DWORD DumpFilesLeft() {
  wchar_t pattern[MAX_PATH];
  JoinPath(pattern, workFolder, L"dumps\\*.dmp");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  DWORD count = 0;
  do ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

// The reports raised at most after the one left, until one is written whole.
constexpr DWORD kResumedTries = 50;

// How long a dump being finished may add nothing before the wait for it is
// taken for a hang.
constexpr DWORD kDumpStallMs = 20000;

// Waits until the dumps folder holds no dump: a dump of the whole memory
// that the handler finishes takes as long as the machine takes (more with
// other dumps under way in the same lane), so the wait lasts while it grows
// and ends as a hang only once it stalls. The milliseconds waited.
ULONGLONG WaitForDumpsGone() {
  const ULONGLONG start = GetTickCount64();
  ULONGLONG grew = start;
  ULONGLONG bytes = DumpBytesLeft();
  while (DumpFilesLeft() != 0 && GetTickCount64() - grew < kDumpStallMs) {
    Sleep(10);
    const ULONGLONG now = DumpBytesLeft();
    if (now != bytes) grew = GetTickCount64();
    bytes = now;
  }
  return GetTickCount64() - start;
}

int RunPastBound() {
  recorder.SetMiniDumpType(MiniDumpWithFullMemory);
  Arm(L"process");
  AddVectoredExceptionHandler(0, Resume);
  letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE holder = CreateThread(nullptr, 0, HoldHandlerAtFirstDump, kInItsMemory, 0, nullptr);
  Require(letGo != nullptr && holder != nullptr, "CreateThread");
  const ULONGLONG start = GetTickCount64();
  RaiseAccessViolationWithKnownRegisters();
  PrintLine("went on after_ms=%llu\n", GetTickCount64() - start);
  SetEvent(letGo);
  WaitForSingleObject(holder, kHangTimeoutMs);
  // The handler finishes the dump it was writing, and discards it.
  const ULONGLONG waited = WaitForDumpsGone();
  PrintLine("dumps_left=%lu children=%lu discarded_ms=%llu\n", DumpFilesLeft(),
            HandlerChildrenOf(GetCurrentProcessId()).Count, waited);
  // The handler serves the next report as before once it has finished with
  // the one left, a moment after that file went: a report before then is
  // recorded without a dump. Raised until one has its dump.
  recorder.SetMiniDumpType(0);
  DWORD raised = 0;
  for (;;) {
    RaiseResumed(kResumedCode);
    ++raised;
    if (DumpFilesLeft() != 0 || raised == kResumedTries) break;
    Sleep(20);
  }
  PrintLine("resumed reports=%lu\n", raised);
  PrintLine("done\n");
  return 0;
}

// --- unload-mid-report
// ---------------------------------------------------------------------------- FreeLibrary of the
// module while a worker's report is with the handler, which is held still the moment its dump file
// appears and let go 300 ms into the unload: the unload must not wait for the report, the report
// must end whole, and nothing of the module's (a thread, a handler) may be left once it has; loaded
// again, the module reports and unloads for good.

constexpr DWORD kUnloadCode = 0xE0F17038;

DWORD WINAPI RaiseOnWorker(void* code) {
  const ULONGLONG start = GetTickCount64();
  RaiseResumed(static_cast<DWORD>(reinterpret_cast<uintptr_t>(code)));
  PrintLine("worker raise_ms=%llu\n", GetTickCount64() - start);
  return 0;
}

DWORD WINAPI LetGoAfterAWhile(void* start) {
  WaitForSingleObject(start, INFINITE);
  Sleep(300);
  SetEvent(letGo);
  return 0;
}

int RunUnloadMidReport(const wchar_t* module, const wchar_t* mode) {
  const bool armed = std::wcscmp(mode, L"process") == 0;
  const DWORD threadsBefore = CountProcessThreads();
  AddVectoredExceptionHandler(0, Resume);
  // A dump of the whole memory takes long enough to be held half way.
  recorder.SetMiniDumpType(MiniDumpWithFullMemory);
  Arm(mode);
  letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE unloading = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Require(letGo != nullptr && unloading != nullptr, "CreateEventW");
  HANDLE holder = nullptr;
  if (armed) {
    holder = CreateThread(nullptr, 0, HoldHandlerAtFirstDump, nullptr, 0, nullptr);
    Require(holder != nullptr, "CreateThread");
  }
  const HANDLE releaser = CreateThread(nullptr, 0, LetGoAfterAWhile, unloading, 0, nullptr);
  DWORD workerId = 0;
  const HANDLE worker = CreateThread(nullptr, 0, RaiseOnWorker,
                                     reinterpret_cast<void*>(uintptr_t{kUnloadCode}), 0, &workerId);
  Require(releaser != nullptr && worker != nullptr, "CreateThread");
  PrintLine("worker tid=%lu\n", workerId);
  // The worker's report is in the handler's dump, held there.
  if (armed) {
    const ULONGLONG start = GetTickCount64();
    while (InterlockedCompareExchange(&handlerHeld, 0, 0) == 0 &&
           GetTickCount64() - start < kHangTimeoutMs) {
      Sleep(1);
    }
    Require(handlerHeld != 0, "the handler's dump never began");
  } else {
    Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
  }
  const auto exportAddress = reinterpret_cast<const void*>(recorder.WriteReport);
  SetEvent(unloading);
  const ULONGLONG unloadStart = GetTickCount64();
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary");
  PrintLine("unload ms=%llu\n", GetTickCount64() - unloadStart);
  Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
  CloseHandle(worker);
  Require(WaitForSingleObject(releaser, kHangTimeoutMs) == WAIT_OBJECT_0, "the releaser hangs");
  CloseHandle(releaser);
  if (holder != nullptr) {
    Require(WaitForSingleObject(holder, kHangTimeoutMs) == WAIT_OBJECT_0, "the holder hangs");
    CloseHandle(holder);
  }
  RaiseResumed(kUnloadCode + 1);  // unloaded: not recorded
  PrintLine("after the report children=%lu threads before=%lu after=%lu\n", ChildrenOnceAt(0),
            threadsBefore, CountProcessThreads());
  MEMORY_BASIC_INFORMATION region{};
  const bool mapped = VirtualQuery(exportAddress, &region, sizeof region) == sizeof region &&
                      region.State == MEM_COMMIT;
  PrintLine("module still_mapped=%d\n", mapped ? 1 : 0);
  // Loaded again, as the unload left it or anew: it arms, reports, and then
  // unloads for good.
  Load(module);
  Arm(mode);
  RaiseResumed(kUnloadCode + 2);
  const auto reloadedExport = reinterpret_cast<const void*>(recorder.WriteReport);
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary of the module loaded again");
  const bool gone = VirtualQuery(reloadedExport, &region, sizeof region) == sizeof region &&
                    region.State != MEM_COMMIT;
  PrintLine("reloaded unloaded=%d children=%lu\n", gone ? 1 : 0, ChildrenOnceAt(0));
  PrintLine("done\n");
  return 0;
}

// --- stuck-then-crash
// ----------------------------------------------------------------------------- The handler held
// still for good the moment its dump file appears: the worker whose handled exception that dump is
// of goes on at the bound, and then this thread writes through null (or, "own", this thread's crash
// is the one whose dump is held). The host's own filter, reached once the recorder is done, lets
// the handler go and waits for it to discard the dump it was writing, so that a dump that was never
// to be kept does not stay open in a held process, and ends the process.

constexpr DWORD kStuckCode = 0xE0F1703C;
constexpr int kReachedHostFilter = 77;

LONG WINAPI LetHandlerGoAndEnd(EXCEPTION_POINTERS*) {
  SetEvent(letGo);
  // The driver takes this wait off the process's time.
  const ULONGLONG waited = WaitForDumpsGone();
  PrintLine("host filter dumps_left=%lu waited_ms=%llu\n", DumpFilesLeft(), waited);
  ExitProcess(kReachedHostFilter);
}

int RunStuckThenCrash(const wchar_t* mode, const wchar_t* format, const wchar_t* whose) {
  const bool armed = std::wcscmp(mode, L"process") == 0;
  SetUnhandledExceptionFilter(LetHandlerGoAndEnd);
  if (armed && std::wcscmp(format, L"1") == 0) {
    Require(recorder.SetRecordFormat(1) == 1, "SetRecordFormat");
  }
  // A dump of the whole memory takes long enough to be held half way.
  recorder.SetMiniDumpType(MiniDumpWithFullMemory);
  Arm(mode);
  AddVectoredExceptionHandler(0, Resume);
  letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Require(letGo != nullptr, "CreateEventW");
  if (armed) {
    Require(CreateThread(nullptr, 0, HoldHandlerAtFirstDump, kInItsMemory, 0, nullptr) != nullptr,
            "CreateThread");
  }
  if (std::wcscmp(whose, L"worker") == 0) {
    DWORD workerId = 0;
    const HANDLE worker = CreateThread(
        nullptr, 0, RaiseOnWorker, reinterpret_cast<void*>(uintptr_t{kStuckCode}), 0, &workerId);
    Require(worker != nullptr, "CreateThread");
    PrintLine("worker tid=%lu\n", workerId);
    Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
    CloseHandle(worker);
  }
  PrintLine("crashing tid=%lu\n", GetCurrentThreadId());
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
}

// --- outlive -----------------------------------------------------------------------------------

// Starts this host again to crash through its handler, and watches that
// handler end once its host has ended.
int RunOutlive(const wchar_t* module, const wchar_t* self) {
  wchar_t childWork[MAX_PATH];
  JoinPath(childWork, workFolder, L"child");
  wchar_t command[1024];
  _snwprintf(command, 1024, L"\"%ls\" \"%ls\" \"%ls\" \"%ls\" crash process none -", self, module,
             handlerPath, childWork);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  Require(CreateProcessW(self, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &child) != 0,
          "CreateProcessW");
  CloseHandle(child.hThread);
  // The child's handler, once it runs.
  DWORD handler = 0;
  const ULONGLONG start = GetTickCount64();
  while (handler == 0 && WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT &&
         GetTickCount64() - start < kHangTimeoutMs) {
    const HandlerChildren children = HandlerChildrenOf(child.dwProcessId);
    if (children.Count == 1) handler = children.LastId;
    Sleep(1);
  }
  Require(handler != 0, "the child's handler never ran");
  const HANDLE handlerProcess = OpenProcess(SYNCHRONIZE, FALSE, handler);
  Require(handlerProcess != nullptr, "OpenProcess of the child's handler");
  Require(WaitForSingleObject(child.hProcess, kHangTimeoutMs) == WAIT_OBJECT_0, "the child hangs");
  const ULONGLONG childEnded = GetTickCount64();
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  const bool ended = WaitForSingleObject(handlerProcess, 10000) == WAIT_OBJECT_0;
  PrintLine("child exit=0x%lX handler_ended=%d after_ms=%llu\n", code, ended ? 1 : 0,
            GetTickCount64() - childEnded);
  CloseHandle(handlerProcess);
  CloseHandle(child.hProcess);
  PrintLine("done\n");
  return 0;
}

// --- overflow ---------------------------------------------------------------------------------

volatile LONG keepRecursing = 1;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[96];
  frame[0] = static_cast<char>(depth);
  if (keepRecursing == 0) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

DWORD WINAPI RecurseOnThread(void*) {
  PrintLine("recursing tid=%lu\n", GetCurrentThreadId());
  return static_cast<DWORD>(Recurse(0));
}

int RunOverflow(const wchar_t* where, const wchar_t* mode) {
  Arm(mode);
  if (std::wcscmp(where, L"main") == 0) return static_cast<int>(RecurseOnThread(nullptr));
  HANDLE worker = CreateThread(nullptr, kWorkerStack, RecurseOnThread, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(worker != nullptr, "CreateThread");
  Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  PrintLine("worker ended exit=0x%lX\n", code);
  // Wine 8 on x86 may end an overflowing worker inside a lock of its own
  // that the heap takes: the process then hangs at its exit, armed or not.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

// --- crowd ---------------------------------------------------------------------------------------

constexpr int kCrowd = 16;
HANDLE crowdGo;
volatile LONG crowdResumed;

DWORD WINAPI FaultWithTheCrowd(void*) {
  WaitForSingleObject(crowdGo, INFINITE);
  RaiseAccessViolationWithKnownRegisters();
  InterlockedIncrement(&crowdResumed);
  return 0;
}

int RunCrowd(const wchar_t* mode) {
  Arm(mode);
  AddVectoredExceptionHandler(0, Resume);
  crowdGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[kCrowd];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, FaultWithTheCrowd, nullptr, 0, nullptr);
    Require(thread != nullptr, "CreateThread");
  }
  const ULONGLONG start = GetTickCount64();
  SetEvent(crowdGo);
  Require(WaitForMultipleObjects(kCrowd, threads, TRUE, kHangTimeoutMs) == WAIT_OBJECT_0,
          "the crowd hangs");
  PrintLine("crowd resumed=%ld ms=%llu\n", crowdResumed, GetTickCount64() - start);
  for (HANDLE thread : threads) CloseHandle(thread);
  PrintLine("done\n");
  return 0;
}

// --- dllmain
// ---------------------------------------------------------------------------------------

int RunDllMain(const wchar_t* mode, const wchar_t* fixture) {
  Arm(mode);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", L"attach=fault");
  PrintLine("loading tid=%lu\n", GetCurrentThreadId());
  const HMODULE loaded = LoadLibraryW(fixture);
  PrintLine("loaded=%d\n", loaded != nullptr ? 1 : 0);
  PrintLine("done\n");
  return 0;
}

// --- cycles
// ----------------------------------------------------------------------------------------

int RunCycles(const wchar_t* module, const wchar_t* countText) {
  const long count = std::wcstol(countText, nullptr, 10);
  AddVectoredExceptionHandler(0, Resume);
  const DWORD handles0 = Handles();
  SIZE_T space0 = 0;
  for (long cycle = 0; cycle < count; ++cycle) {
    Load(module);
    Arm(L"process");
    if (cycle == 0 || cycle == count - 1) RaiseResumed(kResumedCode);
    if (cycle % 2 == 0) Require(recorder.UnregisterExceptionHandler() == 1, "disarm");
    Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary");
    // The address space once the first cycles have settled what stays.
    if (cycle == 1) space0 = PrivateAddressSpace();
  }
  const SIZE_T space = PrivateAddressSpace();
  PrintLine("cycles=%ld children=%lu handles=%lu before=%lu space_kib=%lu before_kib=%lu\n", count,
            ChildrenOnceAt(0), Handles(), handles0, static_cast<unsigned long>(space / 1024),
            static_cast<unsigned long>(space0 / 1024));
  PrintLine("done\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 5) Fail("usage: report_process_host <module> <handler> <work> <scenario> ...");
  Require(OpenEmptySymbolSession(), "SymInitialize");
  const wchar_t* module = argv[1];
  handlerPath = argv[2];
  workFolder = argv[3];
  const wchar_t* scenario = argv[4];
  static wchar_t self[MAX_PATH];
  Require(GetModuleFileNameW(nullptr, self, MAX_PATH) != 0, "GetModuleFileNameW");
  const auto is = [&](const wchar_t* name, int count) {
    return std::wcscmp(scenario, name) == 0 && argc == 5 + count;
  };
  if (is(L"switches", 0)) return RunSwitches(module, self);
  if (is(L"cycles", 1)) return RunCycles(module, argv[5]);
  Load(module);
  if (is(L"same", 1)) return RunSame(argv[5]);
  if (is(L"crash", 3)) return RunCrash(argv[5], argv[6], argv[7]);
  if (is(L"unhandled", 1)) return RunUnhandled(argv[5]);
  if (is(L"killed-mid-dump", 0)) return RunKilledMidDump();
  if (is(L"outlive", 0)) return RunOutlive(module, self);
  if (is(L"past-bound", 0)) return RunPastBound();
  if (is(L"unload-mid-report", 1)) return RunUnloadMidReport(module, argv[5]);
  if (is(L"stuck-then-crash", 3)) return RunStuckThenCrash(argv[5], argv[6], argv[7]);
  if (is(L"overflow", 2)) return RunOverflow(argv[5], argv[6]);
  if (is(L"crowd", 1)) return RunCrowd(argv[5]);
  if (is(L"dllmain", 2)) return RunDllMain(argv[5], argv[6]);
  Fail("usage: report_process_host <module> <handler> <work> <scenario> ...");
}
