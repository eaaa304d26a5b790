// The report thread as a host meets it: a stack overflow on the main thread
// or on a worker, a report that cannot end because another thread sits in a
// DllMain for ever, and the setter's values, arming, disarming and unloading
// with the thread counted. The module is loaded by path; the driver reads
// back the log and the dumps, and times the process's end.
//
//   report_thread_host <module> <work> overflow <main|worker> <unarmed|off|on>
//   report_thread_host <module> <work> never-ends <unarmed|on> <fixture>
//   report_thread_host <module> <work> switches
//
// "off" arms the recorder with the report thread off, "on" with it on. The
// host opens an empty symbol session first, which keeps Wine's dumps short.
// An overflow's handlers of the host's own note what they saw into the
// mapped file <work>\\slots.bin (the overflowing thread cannot print): one
// called before the recorder's and one after it, each with the room the
// stack had left there in the recorder's own terms (StackRoomBelow).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "common/handle_probe.h"
#include "common/module_exports.h"
#include "common/process_counts.h"
#include "common/symbol_session.h"
#include "crash/state/stack_budget.h"

namespace {

constexpr DWORD kHangTimeoutMs = 60000;  // hang detection only
constexpr SIZE_T kWorkerStack = 1024 * 1024;
// Codes the host raises and resumes, recorded by the recorder.
constexpr DWORD kAfterCode = 0xE0F17001;

ModuleExports recorder;

[[noreturn]] void Fail(const char* what) {
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  out[MAX_PATH - 1] = 0;
}

DWORD CountThreads() {
  const DWORD count = CountProcessThreads();
  Require(count != 0, "CreateToolhelp32Snapshot");
  return count;
}

// The thread count once it has settled at `expected`, or what it was after
// the bound: a thread that ends after its stop takes a moment to be gone.
DWORD ThreadsOnceAt(DWORD expected) {
  const ULONGLONG start = GetTickCount64();
  DWORD count = CountThreads();
  while (count != expected && GetTickCount64() - start < 5000) {
    Sleep(1);
    count = CountThreads();
  }
  return count;
}

DWORD Handles() {
  DWORD open = 0;
  Require(ProbeOpenHandles(&open), "handle values too high to count");
  return open;
}

void RaiseResumed(DWORD code) {
  RaiseException(code, 0, 0, nullptr);
  std::printf("raised 0x%08lX tid=%lu\n", code, GetCurrentThreadId());
}

// --- what the overflow's handlers saw ------------------------------------------------

// Slots of <work>\\slots.bin, 64-bit each, read by the driver after the
// process has ended.
enum Slot {
  kSlotsMagic,
  kFirstCalls,  // the host's handler called before the recorder's
  kFirstRoom,   // the room it had (StackRoomBelow), the recorder's to decide with
  kLastCalls,   // the host's handler called after the recorder's returned
  kLastRoom,
  kHandOverNeed,  // kHandOverStackNeed, the recorder's threshold
  kSlotCount
};
volatile uint64_t* slots;

void MapSlots(const wchar_t* work) {
  wchar_t path[MAX_PATH];
  JoinPath(path, work, L"slots.bin");
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Require(file != INVALID_HANDLE_VALUE, "the slots file");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  Require(mapping != nullptr, "CreateFileMappingW");
  slots = static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096));
  Require(slots != nullptr, "MapViewOfFile");
  // The view keeps the file mapped: the switches count the handles.
  CloseHandle(mapping);
  CloseHandle(file);
  slots[kSlotsMagic] = 0x0F1057AC0F1057ACull;
  slots[kHandOverNeed] = kHandOverStackNeed;
}

// Both handlers only store: a stack overflow leaves a handler a few hundred
// bytes. Each is called at the depth the recorder's handler is called at.
void NoteOverflow(EXCEPTION_POINTERS* pointers, Slot calls, Slot room) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return;
  volatile char here = 0;
  slots[room] = StackRoomBelow(const_cast<const char*>(&here));
  slots[calls] = slots[calls] + 1;
}

LONG CALLBACK NoteBeforeRecorder(EXCEPTION_POINTERS* pointers) {
  NoteOverflow(pointers, kFirstCalls, kFirstRoom);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK ResumeOwnCodes(EXCEPTION_POINTERS* pointers) {
  NoteOverflow(pointers, kLastCalls, kLastRoom);
  return (pointers->ExceptionRecord->ExceptionCode & 0xFFFFF000u) == 0xE0F17000u
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

void Setup(const wchar_t* module, const wchar_t* work) {
  if (const char* problem = LoadModuleExports(module, recorder)) Fail(problem);
  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(log, work, L"log.txt");
  JoinPath(dumps, work, L"dumps");
  recorder.SetLogFileW(log);
  recorder.SetDumpDirectoryW(dumps);
  MapSlots(work);
  AddVectoredExceptionHandler(0, ResumeOwnCodes);
}

// Armed or not, the host's first handler goes in front of the recorder's,
// so that every mode runs the same handlers of the host's own.
void Arm(const wchar_t* mode) {
  if (std::wcscmp(mode, L"unarmed") != 0) {
    const bool on = std::wcscmp(mode, L"on") == 0;
    Require(recorder.SetReportThread(on ? 1 : 0) == 1, "SetReportThread");
    Require(recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  }
  Require(AddVectoredExceptionHandler(1, NoteBeforeRecorder) != nullptr, "AddVectored");
}

DWORD WINAPI UseHeap(void*) {
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
  return 0;
}

bool HeapUsable() {
  HANDLE user = CreateThread(nullptr, 0, UseHeap, nullptr, 0, nullptr);
  Require(user != nullptr, "CreateThread");
  const bool usable = WaitForSingleObject(user, 5000) == WAIT_OBJECT_0;
  CloseHandle(user);
  return usable;
}

// --- overflow ----------------------------------------------------------------------------

volatile LONG keepRecursing = 1;

// Compiled with frame pointers, which the dump reader follows through the
// recursion on x86; on x64 it scans the stack for return addresses, a few
// dozen words from each frame, so the frames stay small.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[96];
  frame[0] = static_cast<char>(depth);
  if (keepRecursing == 0) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

DWORD WINAPI RecurseOnThread(void*) {
  std::printf("recursing tid=%lu\n", GetCurrentThreadId());
  std::fflush(stdout);
  return static_cast<DWORD>(Recurse(0));
}

int RunOverflow(const wchar_t* where, const wchar_t* mode) {
  const DWORD before = CountThreads();
  Arm(mode);
  const bool on = std::wcscmp(mode, L"on") == 0;
  std::printf("threads before=%lu armed=%lu\n", before, CountThreads());
  if (std::wcscmp(where, L"main") == 0) return static_cast<int>(RecurseOnThread(nullptr));

  HANDLE worker = CreateThread(nullptr, kWorkerStack, RecurseOnThread, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(worker != nullptr, "CreateThread");
  Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  CloseHandle(worker);
  std::printf("worker ended exit=0x%lX\n", code);
  // Wine 8 on x86 can end an overflowing worker inside a lock of its own
  // that the heap takes: the process then hangs at its next heap use or at
  // its exit, armed or not. Asked on a thread of its own, within a bound.
  const bool usable = HeapUsable();
  std::printf("heap_usable=%d\n", usable ? 1 : 0);
  if (!usable) {
    std::printf("done\n");
    TerminateProcess(GetCurrentProcess(), 0);
  }
  if (on) {
    // After the overflow's report the report thread has ended; a later
    // report is written by its own thread, and the setter starts another.
    std::printf("threads after_overflow=%lu\n", ThreadsOnceAt(before));
    RaiseResumed(kAfterCode);
    Require(recorder.SetReportThread(1) == 1, "SetReportThread again");
    std::printf("threads restarted=%lu\n", CountThreads());
    RaiseResumed(kAfterCode + 1);
  }
  std::printf("done\n");
  return 0;
}

// --- never-ends ------------------------------------------------------------------------------

HANDLE enteredEvent;

struct HeldLoad {
  const wchar_t* Fixture;
};

DWORD WINAPI LoadAndHold(void* argument) {
  LoadLibraryW(static_cast<HeldLoad*>(argument)->Fixture);
  return 0;
}

int RunNeverEnds(const wchar_t* mode, const wchar_t* fixture) {
  // The report thread runs before the loader lock is taken for ever: a
  // thread started after that would wait for it in its start.
  Arm(mode);
  wchar_t entered[64], release[64];
  _snwprintf(entered, 64, L"orvanthel-never-entered-%lu", GetCurrentProcessId());
  _snwprintf(release, 64, L"orvanthel-never-release-%lu", GetCurrentProcessId());
  enteredEvent = CreateEventW(nullptr, TRUE, FALSE, entered);
  HANDLE releaseEvent = CreateEventW(nullptr, TRUE, FALSE, release);  // never set
  Require(enteredEvent != nullptr && releaseEvent != nullptr, "CreateEventW");
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_ENTERED", entered);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_RELEASE", release);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", L"attach=hold");
  static HeldLoad load{fixture};
  HANDLE holder = CreateThread(nullptr, kWorkerStack, LoadAndHold, &load,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(holder != nullptr, "CreateThread");
  Require(WaitForSingleObject(enteredEvent, kHangTimeoutMs) == WAIT_OBJECT_0, "never entered");
  std::printf("held faulting tid=%lu\n", GetCurrentThreadId());
  std::fflush(stdout);
  *static_cast<volatile int*>(nullptr) = 1;
  std::printf("FAIL the fault went on\n");
  return 1;
}

// --- switches --------------------------------------------------------------------------------

void Expect(const char* what, DWORD got, DWORD expected) {
  std::printf("%s %lu%s\n", what, got, got == expected ? "" : " (unexpected)");
  if (got != expected) {
    std::printf("FAIL %s: %lu, %lu expected\n", what, got, expected);
    std::fflush(stdout);
    ExitProcess(1);
  }
}

int RunSwitches(const wchar_t* module, const wchar_t* work) {
  const DWORD handles0 = Handles();
  Setup(module, work);
  const DWORD threads0 = CountThreads();
  // Refused values change nothing; unarmed, no thread runs.
  for (DWORD value : {DWORD{2}, DWORD{0x100}, DWORD{0xFFFFFFFF}}) {
    Expect("refused", static_cast<DWORD>(recorder.SetReportThread(value)), 0);
  }
  Expect("off", static_cast<DWORD>(recorder.SetReportThread(0)), 1);
  Expect("on_unarmed", static_cast<DWORD>(recorder.SetReportThread(1)), 1);
  Expect("threads_on_unarmed", CountThreads(), threads0);
  Expect("armed", static_cast<DWORD>(recorder.RegisterExceptionHandler()), 1);
  Expect("threads_on_armed", CountThreads(), threads0 + 1);
  Expect("refused_on", static_cast<DWORD>(recorder.SetReportThread(2)), 0);
  Expect("threads_after_refused", CountThreads(), threads0 + 1);
  RaiseResumed(0xE0F17010);
  Expect("requested", static_cast<DWORD>(recorder.WriteReport(0xE0F17011)), 1);
  std::printf("requested 0x%08lX tid=%lu\n", 0xE0F17011ul, GetCurrentThreadId());
  Expect("off_armed", static_cast<DWORD>(recorder.SetReportThread(0)), 1);
  Expect("threads_off_armed", CountThreads(), threads0);
  RaiseResumed(0xE0F17012);
  Expect("on_again", static_cast<DWORD>(recorder.SetReportThread(1)), 1);
  Expect("threads_on_again", CountThreads(), threads0 + 1);
  Expect("disarmed", static_cast<DWORD>(recorder.UnregisterExceptionHandler()), 1);
  Expect("threads_disarmed", CountThreads(), threads0);
  RaiseResumed(0xE0F17013);  // unarmed: not recorded
  Expect("rearmed", static_cast<DWORD>(recorder.RegisterExceptionHandler()), 1);
  Expect("threads_rearmed", CountThreads(), threads0 + 1);
  RaiseResumed(0xE0F17014);
  // Unloaded armed, with the thread on: it ends once the loader lock is free.
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary");
  Expect("threads_unloaded", ThreadsOnceAt(threads0), threads0);
  Expect("handles_unloaded", Handles(), handles0);
  RaiseResumed(0xE0F17015);  // unloaded: not recorded
  std::printf("done\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Require(OpenEmptySymbolSession(), "SymInitialize");
  if (argc < 4) Fail("usage: report_thread_host <module> <work> <scenario> ...");
  const wchar_t* scenario = argv[3];
  if (std::wcscmp(scenario, L"overflow") == 0 && argc == 6) {
    Setup(argv[1], argv[2]);
    return RunOverflow(argv[4], argv[5]);
  }
  if (std::wcscmp(scenario, L"never-ends") == 0 && argc == 6) {
    Setup(argv[1], argv[2]);
    return RunNeverEnds(argv[4], argv[5]);
  }
  if (std::wcscmp(scenario, L"switches") == 0 && argc == 4) return RunSwitches(argv[1], argv[2]);
  Fail("usage: report_thread_host <module> <work> <scenario> ...");
}
