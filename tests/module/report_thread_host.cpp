// The report thread as a host meets it: a stack overflow on the main thread
// or on a worker, a report that cannot end because another thread sits in a
// DllMain for ever, and the setter's values, arming, disarming and unloading
// with the thread counted. The module is loaded by path; the driver reads
// back the log and the dumps, and times the process's end.
//
//   report_thread_host <module> <work> overflow <main|worker> <unarmed|off|on>
//   report_thread_host <module> <work> never-ends <unarmed|on> <fixture>
//   report_thread_host <module> <work> switches
//   report_thread_host <module> <work> never-ends-format1 <unarmed|on> <fixture>
//   report_thread_host <module> <work> past-bound <unarmed|off|on> <format 0|1> <fixture>
//   report_thread_host <module> <work> unload-mid-report <unarmed|off|on> <fixture>
//   report_thread_host <module> <work> stuck-then-crash <unarmed|off|on> <format 0|1> <fixture>
//
// "off" arms the recorder with the report thread off, "on" with it on. The
// host opens an empty symbol session first, which keeps Wine's dumps short.
// An overflow's handlers of the host's own note what they saw into the
// mapped file <work>\\slots.bin (the overflowing thread cannot print): one
// called before the recorder's and one after it, each with the room the
// stack had left there in the recorder's own terms (StackRoomBelow).
// The scenarios past the switches are hosts whose report outlives its
// bound or meets an unload: a worker's handled exception whose dump waits
// for a DllMain, the worker going on past the bound and writing over its
// stack; FreeLibrary of the module while a worker's dump runs; and a crash
// of the main thread after a worker's report stuck for good.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "common/handle_probe.h"
#include "common/module_exports.h"
#include "common/process_counts.h"
#include "common/symbol_session.h"
#include "common/whole_lines.h"
#include "crash/state/stack_budget.h"

namespace {

constexpr DWORD kHangTimeoutMs = 60000;  // hang detection only
constexpr SIZE_T kWorkerStack = 1024 * 1024;
// Codes the host raises and resumes, recorded by the recorder.
constexpr DWORD kAfterCode = 0xE0F17001;

ModuleExports recorder;

[[noreturn]] void Fail(const char* what) {
  PrintLine("FAIL %s (error %lu)\n", what, GetLastError());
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
  PrintLine("raised 0x%08lX tid=%lu\n", code, GetCurrentThreadId());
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
  PrintLine("recursing tid=%lu\n", GetCurrentThreadId());
  std::fflush(stdout);
  return static_cast<DWORD>(Recurse(0));
}

int RunOverflow(const wchar_t* where, const wchar_t* mode) {
  const DWORD before = CountThreads();
  Arm(mode);
  const bool on = std::wcscmp(mode, L"on") == 0;
  PrintLine("threads before=%lu armed=%lu\n", before, CountThreads());
  if (std::wcscmp(where, L"main") == 0) return static_cast<int>(RecurseOnThread(nullptr));

  HANDLE worker = CreateThread(nullptr, kWorkerStack, RecurseOnThread, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(worker != nullptr, "CreateThread");
  Require(WaitForSingleObject(worker, kHangTimeoutMs) == WAIT_OBJECT_0, "the worker hangs");
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  CloseHandle(worker);
  PrintLine("worker ended exit=0x%lX\n", code);
  // Wine 8 on x86 can end an overflowing worker inside a lock of its own
  // that the heap takes: the process then hangs at its next heap use or at
  // its exit, armed or not. Asked on a thread of its own, within a bound.
  const bool usable = HeapUsable();
  PrintLine("heap_usable=%d\n", usable ? 1 : 0);
  if (!usable) {
    PrintLine("done\n");
    TerminateProcess(GetCurrentProcess(), 0);
  }
  if (on) {
    // After the overflow's report the report thread has ended; a later
    // report is written by its own thread, and the setter starts another.
    PrintLine("threads after_overflow=%lu\n", ThreadsOnceAt(before));
    RaiseResumed(kAfterCode);
    Require(recorder.SetReportThread(1) == 1, "SetReportThread again");
    PrintLine("threads restarted=%lu\n", CountThreads());
    RaiseResumed(kAfterCode + 1);
  }
  PrintLine("done\n");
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
  PrintLine("held faulting tid=%lu\n", GetCurrentThreadId());
  std::fflush(stdout);
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
}

// --- switches --------------------------------------------------------------------------------

void Expect(const char* what, DWORD got, DWORD expected) {
  PrintLine("%s %lu%s\n", what, got, got == expected ? "" : " (unexpected)");
  if (got != expected) {
    PrintLine("FAIL %s: %lu, %lu expected\n", what, got, expected);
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
  PrintLine("requested 0x%08lX tid=%lu\n", 0xE0F17011ul, GetCurrentThreadId());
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
  PrintLine("done\n");
  return 0;
}

// --- a DllMain that holds the loader lock, and a worker that raises -------------------------

// Names of the fixture's hold events, of this process.
struct HoldEvents {
  HANDLE Entered;
  HANDLE Release;
};

// Another thread's LoadLibrary of the fixture, whose DllMain sits in a wait
// (holding the loader lock) until Release is set, or 60 s at most. Threads
// that must run meanwhile are started before this: a thread's start waits
// for the loader lock.
HoldEvents HoldLoaderLock(const wchar_t* fixture, HANDLE& holder) {
  wchar_t entered[64], release[64];
  _snwprintf(entered, 64, L"orvanthel-hold-entered-%lu", GetCurrentProcessId());
  _snwprintf(release, 64, L"orvanthel-hold-release-%lu", GetCurrentProcessId());
  HoldEvents events{CreateEventW(nullptr, TRUE, FALSE, entered),
                    CreateEventW(nullptr, TRUE, FALSE, release)};
  Require(events.Entered != nullptr && events.Release != nullptr, "CreateEventW");
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_ENTERED", entered);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_RELEASE", release);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", L"attach=hold");
  static HeldLoad load;
  load.Fixture = fixture;
  holder = CreateThread(nullptr, kWorkerStack, LoadAndHold, &load,
                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(holder != nullptr, "CreateThread");
  Require(WaitForSingleObject(events.Entered, kHangTimeoutMs) == WAIT_OBJECT_0, "never entered");
  return events;
}

// A worker that, once told to, raises a recorded code that the host resumes
// (a handled exception), tells how long the raise took, writes over the
// stack below it, and waits to be let go.
constexpr SIZE_T kScribbled = 64 * 1024;

struct Raiser {
  DWORD Code;
  HANDLE Go;
  HANDLE WentOn;
  HANDLE Finish;
  volatile LONG ThreadId;
  ULONGLONG RaiseMs;
};

// Fills the stack below the caller with an address in the first 64 KiB of
// the address space, never mapped: what lay there (the exception's records,
// a pointer to them) now points nowhere.
__attribute__((noinline)) void WriteOverStackBelow() {
  volatile uintptr_t words[kScribbled / sizeof(uintptr_t)];
  for (auto& word : words) word = 0x0B0D;
}

DWORD WINAPI RaiseWhenTold(void* argument) {
  Raiser& raiser = *static_cast<Raiser*>(argument);
  InterlockedExchange(&raiser.ThreadId, static_cast<LONG>(GetCurrentThreadId()));
  WaitForSingleObject(raiser.Go, INFINITE);
  const ULONGLONG start = GetTickCount64();
  RaiseException(raiser.Code, 0, 0, nullptr);
  raiser.RaiseMs = GetTickCount64() - start;
  WriteOverStackBelow();
  SetEvent(raiser.WentOn);
  WaitForSingleObject(raiser.Finish, kHangTimeoutMs);
  return 0;
}

HANDLE StartRaiser(Raiser& raiser, DWORD code) {
  raiser = Raiser{code,
                  CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  0,
                  0};
  Require(raiser.Go != nullptr && raiser.WentOn != nullptr && raiser.Finish != nullptr,
          "CreateEventW");
  HANDLE thread = CreateThread(nullptr, kWorkerStack, RaiseWhenTold, &raiser,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  Require(thread != nullptr, "CreateThread");
  while (InterlockedCompareExchange(&raiser.ThreadId, 0, 0) == 0) Sleep(1);
  return thread;
}

void Join(HANDLE thread, const char* what) {
  Require(WaitForSingleObject(thread, kHangTimeoutMs) == WAIT_OBJECT_0, what);
  CloseHandle(thread);
}

void ArmWithFormat(const wchar_t* mode, const wchar_t* format) {
  if (std::wcscmp(mode, L"unarmed") != 0 && std::wcscmp(format, L"1") == 0) {
    Require(recorder.SetRecordFormat(1) == 1, "SetRecordFormat");
  }
  Arm(mode);
}

// --- past-bound ---------------------------------------------------------------------------------

constexpr DWORD kPastBoundCode = 0xE0F17020;
// How long the DllMain holds the loader lock at most: past the report's
// 30 s bound, so that with the report thread off (which has no bound) the
// dump still ends.
constexpr DWORD kHoldBeyondBoundMs = 35000;
// Requests tried, half a second apart, for the dump's end after the DllMain
// returns: 20 s.
constexpr int kLaterTries = 40;

// A worker's handled exception whose dump waits for a DllMain: with the
// report thread on, the worker goes on after the bound and writes over its
// stack; the DllMain returns then (or after 35 s), and the dump ends. The
// process must live on, and a later report be whole.
int RunPastBound(const wchar_t* mode, const wchar_t* format, const wchar_t* fixture) {
  ArmWithFormat(mode, format);
  const bool armed = std::wcscmp(mode, L"unarmed") != 0;
  static Raiser raiser;
  HANDLE worker = StartRaiser(raiser, kPastBoundCode);
  HANDLE holder = nullptr;
  const HoldEvents hold = HoldLoaderLock(fixture, holder);
  PrintLine("worker tid=%ld\n", raiser.ThreadId);
  SetEvent(raiser.Go);
  const bool wentOn = WaitForSingleObject(raiser.WentOn, kHoldBeyondBoundMs) == WAIT_OBJECT_0;
  SetEvent(hold.Release);
  Require(WaitForSingleObject(raiser.WentOn, kHangTimeoutMs) == WAIT_OBJECT_0,
          "the worker never went on");
  PrintLine("worker went_on_before_release=%d raise_ms=%llu\n", wentOn ? 1 : 0, raiser.RaiseMs);
  Join(holder, "the DllMain never returned");
  // Requests until one is whole: while the late report still runs, a
  // request gets its record and no dump.
  for (int tries = 1; armed && tries <= kLaterTries; ++tries) {
    const int whole = recorder.WriteReport(kPastBoundCode + 1);
    PrintLine("later report=%d try=%d tid=%lu\n", whole, tries, GetCurrentThreadId());
    if (whole == 1) break;
    Sleep(500);
  }
  SetEvent(raiser.Finish);
  Join(worker, "the worker never ended");
  PrintLine("done\n");
  return 0;
}

// --- unload-mid-report --------------------------------------------------------------------------

constexpr DWORD kUnloadCode = 0xE0F17030;

struct DelayedRelease {
  HANDLE Start;
  HANDLE Release;
  volatile LONG Running;
};

// Sets Release 300 ms after Start: long enough for the unloading thread to
// wait for the loader lock beside the dump.
DWORD WINAPI ReleaseAfterAWhile(void* argument) {
  DelayedRelease& delayed = *static_cast<DelayedRelease*>(argument);
  InterlockedExchange(&delayed.Running, 1);
  WaitForSingleObject(delayed.Start, INFINITE);
  Sleep(300);
  SetEvent(delayed.Release);
  return 0;
}

LONGLONG LogSize(const wchar_t* work) {
  wchar_t log[MAX_PATH];
  JoinPath(log, work, L"log.txt");
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(log, GetFileExInfoStandard, &data)) return 0;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// FreeLibrary of the module while a worker's report is in its dump, which
// waits for the loader lock that a DllMain holds: the unload waits for that
// lock too, and when the DllMain returns the two meet. The unload must not
// wait for the report, the report must end whole, and nothing of the
// module's may be left running; loaded again, the module works and unloads.
int RunUnloadMidReport(const wchar_t* module, const wchar_t* work, const wchar_t* mode,
                       const wchar_t* fixture) {
  const DWORD threadsBefore = CountThreads();
  Arm(mode);
  const bool armed = std::wcscmp(mode, L"unarmed") != 0;
  static Raiser raiser;
  HANDLE worker = StartRaiser(raiser, kUnloadCode);
  static DelayedRelease delayed;
  delayed.Start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Require(delayed.Start != nullptr, "CreateEventW");
  HANDLE releaser = CreateThread(nullptr, 0, ReleaseAfterAWhile, &delayed, 0, nullptr);
  Require(releaser != nullptr, "CreateThread");
  // Running before the DllMain holds the loader lock, which a thread's start waits for.
  while (InterlockedCompareExchange(&delayed.Running, 0, 0) == 0) Sleep(1);
  HANDLE holder = nullptr;
  const HoldEvents hold = HoldLoaderLock(fixture, holder);
  delayed.Release = hold.Release;
  PrintLine("worker tid=%ld\n", raiser.ThreadId);
  SetEvent(raiser.Go);
  // The record is written before the dump starts.
  const ULONGLONG start = GetTickCount64();
  while (armed && LogSize(work) == 0 && GetTickCount64() - start < kHangTimeoutMs) Sleep(1);
  const auto exportAddress = reinterpret_cast<const void*>(recorder.WriteReport);
  SetEvent(delayed.Start);
  const ULONGLONG unloadStart = GetTickCount64();
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary");
  PrintLine("unload ms=%llu\n", GetTickCount64() - unloadStart);
  Require(WaitForSingleObject(raiser.WentOn, kHangTimeoutMs) == WAIT_OBJECT_0,
          "the worker never went on");
  PrintLine("worker raise_ms=%llu\n", raiser.RaiseMs);
  SetEvent(raiser.Finish);
  Join(worker, "the worker never ended");
  Join(releaser, "the releaser never ended");
  Join(holder, "the DllMain never returned");
  RaiseResumed(kUnloadCode + 1);  // unloaded: not recorded
  PrintLine("threads before=%lu after=%lu\n", threadsBefore, ThreadsOnceAt(threadsBefore));
  MEMORY_BASIC_INFORMATION region{};
  const bool mapped = VirtualQuery(exportAddress, &region, sizeof region) == sizeof region &&
                      region.State == MEM_COMMIT;
  PrintLine("module still_mapped=%d\n", mapped ? 1 : 0);
  // Loaded again, as the unload left it or anew: it arms, records, and then
  // unloads for good.
  if (const char* problem = LoadModuleExports(module, recorder)) Fail(problem);
  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(log, work, L"log.txt");
  JoinPath(dumps, work, L"dumps");
  recorder.SetLogFileW(log);
  recorder.SetDumpDirectoryW(dumps);
  Arm(mode);
  RaiseResumed(kUnloadCode + 2);
  const auto reloadedExport = reinterpret_cast<const void*>(recorder.WriteReport);
  Require(FreeLibrary(recorder.Module) != 0, "FreeLibrary of the module loaded again");
  const bool gone = VirtualQuery(reloadedExport, &region, sizeof region) == sizeof region &&
                    region.State != MEM_COMMIT;
  PrintLine("reloaded unloaded=%d threads=%lu\n", gone ? 1 : 0, ThreadsOnceAt(threadsBefore));
  PrintLine("done\n");
  return 0;
}

// --- stuck-then-crash ---------------------------------------------------------------------------

constexpr DWORD kStuckCode = 0xE0F17040;

// A worker's handled exception whose dump waits for a DllMain that never
// returns: the worker goes on after the bound (with the report thread off,
// never); then the main thread writes through null, and nothing handles
// that.
int RunStuckThenCrash(const wchar_t* mode, const wchar_t* format, const wchar_t* fixture) {
  ArmWithFormat(mode, format);
  static Raiser raiser;
  StartRaiser(raiser, kStuckCode);
  HANDLE holder = nullptr;
  HoldLoaderLock(fixture, holder);  // never released
  PrintLine("worker tid=%ld\n", raiser.ThreadId);
  SetEvent(raiser.Go);
  if (std::wcscmp(mode, L"off") == 0) {
    // With the report thread off the worker stays in its dump for good: the
    // crash comes while that report is in progress.
    Sleep(1000);
  } else {
    Require(WaitForSingleObject(raiser.WentOn, kHangTimeoutMs) == WAIT_OBJECT_0,
            "the worker never went on");
    PrintLine("worker raise_ms=%llu\n", raiser.RaiseMs);
  }
  PrintLine("crashing tid=%lu\n", GetCurrentThreadId());
  std::fflush(stdout);
  *static_cast<volatile int*>(nullptr) = 1;
  PrintLine("FAIL the fault went on\n");
  return 1;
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
  if (std::wcscmp(scenario, L"never-ends-format1") == 0 && argc == 6) {
    Setup(argv[1], argv[2]);
    if (std::wcscmp(argv[4], L"unarmed") != 0) {
      Require(recorder.SetRecordFormat(1) == 1, "SetRecordFormat");
    }
    return RunNeverEnds(argv[4], argv[5]);
  }
  if (std::wcscmp(scenario, L"past-bound") == 0 && argc == 7) {
    Setup(argv[1], argv[2]);
    return RunPastBound(argv[4], argv[5], argv[6]);
  }
  if (std::wcscmp(scenario, L"unload-mid-report") == 0 && argc == 6) {
    Setup(argv[1], argv[2]);
    return RunUnloadMidReport(argv[1], argv[2], argv[4], argv[5]);
  }
  if (std::wcscmp(scenario, L"stuck-then-crash") == 0 && argc == 7) {
    Setup(argv[1], argv[2]);
    return RunStuckThenCrash(argv[4], argv[5], argv[6]);
  }
  Fail("usage: report_thread_host <module> <work> <scenario> ...");
}
