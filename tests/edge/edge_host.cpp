// Crashes at the edge, as a host meets them: a thread with little stack left
// that faults, two threads that fault at the same moment, and a probe that
// measures how much stack each part of a report takes. The module is loaded
// by path; the driver reads back the logs and dumps.
//
//   edge_host needs <module> <work> <handler>
//   edge_host lowstack <module> <work> <case> <0|1|2> <fatal|survive>
//   edge_host together <module> <work> <fatal|survive>
//   edge_host lowwaiter <module> <work>
//
// lowstack arms with 0: not at all, 1: the report thread off, 2: it on.
// "fatal" leaves the faults unhandled, so the process ends as a crash does;
// "survive" has the host's own last handler end each faulted thread, and then
// checks that the recorder still answers: a setter returns and a later
// exception on another thread is recorded.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "common/context_access.h"
#include "crash/state/stack_budget.h"
#include "fault_sites.h"

namespace {

// --- The module -----------------------------------------------------------------

struct Recorder {
  int(WINAPI* Register)();
  void(WINAPI* SetLogFileW)(const wchar_t*);
  void(WINAPI* SetDumpDirectoryW)(const wchar_t*);
  void(WINAPI* SetMiniDumpType)(DWORD);
  int(WINAPI* SetReportThread)(DWORD);
  int(WINAPI* SetReportProcessW)(const wchar_t*);
};
Recorder recorder;

[[noreturn]] void Fail(const char* what) {
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr) Fail(name);
}

void LoadRecorder(const wchar_t* path) {
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) Fail("LoadLibraryW");
  Resolve(module, "RegisterExceptionHandler", recorder.Register);
  Resolve(module, "SetLogFileW", recorder.SetLogFileW);
  Resolve(module, "SetDumpDirectoryW", recorder.SetDumpDirectoryW);
  Resolve(module, "SetMiniDumpType", recorder.SetMiniDumpType);
  Resolve(module, "SetReportThread", recorder.SetReportThread);
  Resolve(module, "SetReportProcessW", recorder.SetReportProcessW);
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  out[MAX_PATH - 1] = 0;
}

constexpr DWORD kHangTimeoutMs = 120000;  // hang detection only
constexpr DWORD kMeasureCode = 0xE0ED0001;
constexpr DWORD kLaterCode = 0xE0ED0002;
constexpr DWORD kSlowCode = 0xE0ED0003;
constexpr DWORD kFaultedThreadExitCode = 0xFA17;

// --- Faults at known instructions -------------------------------------------------

}  // namespace

namespace {

// --- Stack left, in the module's own terms -------------------------------------------

// Bytes between `address` and the bottom of its thread's stack, less the
// pages the platform keeps there: what the module would call the stack left.
intptr_t StackLeftAt(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0) Fail("VirtualQuery");
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(region.AllocationBase)) -
         static_cast<intptr_t>(kStackGuardReserve);
}

// Threads of this host reserve this much stack, far more than any case needs.
constexpr SIZE_T kThreadStackReserve = 1024 * 1024;

HANDLE StartThread(LPTHREAD_START_ROUTINE body, void* argument, DWORD* id = nullptr) {
  HANDLE thread = CreateThread(nullptr, kThreadStackReserve, body, argument,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, id);
  if (thread == nullptr) Fail("CreateThread");
  return thread;
}

DWORD JoinThread(HANDLE thread, const char* what) {
  if (WaitForSingleObject(thread, kHangTimeoutMs) != WAIT_OBJECT_0) Fail(what);
  DWORD exitCode = 0;
  GetExitCodeThread(thread, &exitCode);
  CloseHandle(thread);
  return exitCode;
}

volatile intptr_t LeftAtFault;

// Recurses until `target` bytes of stack are left, then writes through null.
__attribute__((noinline)) void DescendAndFault(intptr_t target) {
  volatile char frame[256];
  frame[0] = 1;
  const intptr_t left = StackLeftAt(const_cast<char*>(&frame[0]));
  if (left > target + 512) {
    DescendAndFault(target);
    frame[1] = 2;  // no tail call: each level keeps its frame
    return;
  }
  auto* rest = static_cast<volatile char*>(__builtin_alloca(static_cast<size_t>(left - target)));
  rest[0] = 1;
  LeftAtFault = StackLeftAt(const_cast<char*>(rest));
  FaultingWrite(nullptr);
}

// --- The host's own handler ---------------------------------------------------------

// Last in the chain: reached only by what the recorder let go on. Resumes
// the host's raised codes, and sends a faulted thread that asked for it to
// EndFaultedThread, on a stack pointer high in its own stack.
struct FaultedThread {
  DWORD Id;
  uintptr_t RestartStack;
  volatile LONG Faulted;
  volatile LONG ReportDoneWhenSeen;
  volatile LONG Order;  // 1 for the first faulted thread the host saw, 2 the next
};
constexpr int kMaxFaulted = 2;
FaultedThread faulted[kMaxFaulted];
volatile LONG faultsSeen;
bool survive;
wchar_t dumpPattern[MAX_PATH];
wchar_t dumpDirectory[MAX_PATH];
wchar_t logPath[MAX_PATH];

// The dump matching `pattern` is written and closed: nobody has it open for
// writing. Shared with other readers, for the other faulted thread may be
// looking too.
bool DumpClosed(const wchar_t* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  wchar_t path[MAX_PATH];
  JoinPath(path, dumpDirectory, found.cFileName);
  HANDLE dump =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (dump == INVALID_HANDLE_VALUE) return false;  // still open in the writer
  LARGE_INTEGER size{};
  GetFileSizeEx(dump, &size);
  CloseHandle(dump);
  return size.QuadPart > 0;
}

// The report of an access violation has ended when its record is in the log
// and its dump file is written and closed.
bool AccessViolationReportDone() {
  WIN32_FILE_ATTRIBUTE_DATA log{};
  if (!GetFileAttributesExW(logPath, GetFileExInfoStandard, &log)) return false;
  return log.nFileSizeLow > 0 && DumpClosed(dumpPattern);
}

// Where a faulted thread goes from the host's handler, on a stack pointer
// high in its own stack: a thread with little stack left has room there to
// look at the files. It holds no lock of the host, so ending it is safe.
void WINAPI CheckReportThenEnd() {
  for (FaultedThread& thread : faulted) {
    if (thread.Id == GetCurrentThreadId()) {
      thread.ReportDoneWhenSeen = AccessViolationReportDone() ? 1 : 0;
    }
  }
  ExitThread(kFaultedThreadExitCode);
}

LONG CALLBACK HostHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == kMeasureCode || code == kLaterCode || code == kSlowCode) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code != EXCEPTION_ACCESS_VIOLATION || !survive) return EXCEPTION_CONTINUE_SEARCH;
  for (FaultedThread& thread : faulted) {
    if (thread.Id != GetCurrentThreadId() || thread.Faulted != 0) continue;
    thread.Order = InterlockedIncrement(&faultsSeen);
    thread.Faulted = 1;
    SetStackPointer(*pointers->ContextRecord, thread.RestartStack);
    ContinueInFunction(*pointers->ContextRecord, &CheckReportThenEnd);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Called first by each thread that may fault: restarting there, well above
// every frame the thread will use, is safe.
void NoteRestartPoint(FaultedThread& thread) {
  volatile char here = 0;
  thread.Id = GetCurrentThreadId();
  thread.RestartStack = (reinterpret_cast<uintptr_t>(&here) - 4096) & ~uintptr_t{15};
}

// --- What every survived case checks afterwards ---------------------------------------

DWORD WINAPI SetTypeZero(void*) {
  recorder.SetMiniDumpType(0);
  recorder.SetDumpDirectoryW(dumpDirectory);
  recorder.SetLogFileW(logPath);
  return 0;
}

DWORD WINAPI RaiseLater(void*) {
  RaiseException(kLaterCode, 0, 0, nullptr);
  return 0;
}

// The setters return (no lock of the recorder stayed held) and an exception
// on another thread is recorded (the report guard is free): the driver finds
// its record in the log.
void CheckRecorderAnswers() {
  JoinThread(StartThread(SetTypeZero, nullptr), "a setter after the crash hangs");
  JoinThread(StartThread(RaiseLater, nullptr), "an exception after the crash hangs");
  std::printf("later 0x%08lX\n", kLaterCode);
}

void PrintFaulted(const FaultedThread& thread, DWORD exitCode) {
  std::printf("faulted tid=%lu exit=0x%lX seen=%ld order=%ld report_done=%ld\n", thread.Id,
              exitCode, thread.Faulted, thread.Order, thread.ReportDoneWhenSeen);
}

// How a run arms the recorder: not at all, with the report thread off, or on.
enum class Arming { Unarmed, ThreadOff, ThreadOn };

void Setup(const wchar_t* module, const wchar_t* work, Arming arming) {
  JoinPath(logPath, work, L"log.txt");
  JoinPath(dumpDirectory, work, L"dumps");
  JoinPath(dumpPattern, dumpDirectory, L"*-0xC0000005.dmp");
  LoadRecorder(module);
  recorder.SetLogFileW(logPath);
  recorder.SetDumpDirectoryW(dumpDirectory);
  if (arming == Arming::ThreadOn && recorder.SetReportThread(1) != 1) Fail("SetReportThread");
  if (arming != Arming::Unarmed && recorder.Register() != 1) Fail("RegisterExceptionHandler");
  AddVectoredExceptionHandler(0, HostHandler);
}

// --- needs: how deep each part of a report reaches -----------------------------------

constexpr uint32_t kPattern = 0x5AFE57AC;
constexpr uintptr_t kProbeDepth = 256 * 1024;
constexpr uintptr_t kProbeGap = 512;  // between the marker and the pattern

enum class Trigger { Raise, Fault };
struct Measure {
  Trigger How;
  uint32_t Depth;
};

// Fills the stack below this frame with a pattern, raises or faults, and
// finds how far down the pattern was overwritten.
__attribute__((noinline)) void MeasureHere(Measure& measure) {
  volatile char marker = 0;
  const uintptr_t top = reinterpret_cast<uintptr_t>(&marker) - kProbeGap;
  for (uintptr_t p = top; p > top - kProbeDepth; p -= 4)
    *reinterpret_cast<volatile uint32_t*>(p) = kPattern;
  if (measure.How == Trigger::Raise) {
    RaiseException(kMeasureCode, 0, 0, nullptr);
  } else {
    FaultingRead(nullptr);
  }
  uintptr_t p = top - kProbeDepth + 4;
  while (p < top && *reinterpret_cast<volatile uint32_t*>(p) == kPattern) p += 4;
  measure.Depth = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&marker) - p);
}

DWORD WINAPI MeasureThread(void* argument) {
  auto& measure = *static_cast<Measure*>(argument);
  if (measure.How == Trigger::Fault) NoteRestartPoint(faulted[0]);
  MeasureHere(measure);
  return 0;
}

// The host's handler steps over the read through null.
LONG CALLBACK StepOverRead(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      GetCurrentThreadId() != faulted[0].Id) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT& context = *pointers->ContextRecord;
  SetInstructionPointer(context, InstructionPointer(context) + kFaultingReadLength);
  return EXCEPTION_CONTINUE_EXECUTION;
}

uint32_t MeasureOnThread(Trigger how) {
  Measure measure{how, 0};
  JoinThread(StartThread(MeasureThread, &measure), "a measuring thread hangs");
  return measure.Depth;
}

DWORD WINAPI RaiseSlow(void*) {
  RaiseException(kSlowCode, 0, 0, nullptr);
  return 0;
}

int RunNeeds(const wchar_t* module, const wchar_t* work, const wchar_t* handler) {
  Setup(module, work, Arming::Unarmed);
  AddVectoredExceptionHandler(0, StepOverRead);
  // Unarmed: the platform's own dispatch to the last handler.
  std::printf("need dispatch_raise=%lu\n",
              static_cast<unsigned long>(MeasureOnThread(Trigger::Raise)));
  std::printf("need dispatch_fault=%lu\n",
              static_cast<unsigned long>(MeasureOnThread(Trigger::Fault)));
  if (recorder.Register() != 1) Fail("RegisterExceptionHandler");

  // The record alone: the dump's file cannot be created in a missing folder.
  wchar_t missing[MAX_PATH];
  JoinPath(missing, work, L"no-such-folder");
  recorder.SetDumpDirectoryW(missing);
  std::printf("need record=%lu\n", static_cast<unsigned long>(MeasureOnThread(Trigger::Raise)));

  // The dump alone, for a few types.
  recorder.SetLogFileW(nullptr);
  recorder.SetDumpDirectoryW(dumpDirectory);
  for (DWORD type : {DWORD{0}, DWORD{0x1}, DWORD{0x4}, DWORD{0x20}}) {
    recorder.SetMiniDumpType(type);
    std::printf("need dump_type_0x%lX=%lu\n", type,
                static_cast<unsigned long>(MeasureOnThread(Trigger::Raise)));
  }
  // The dump with a fault rather than a raise, and with more threads alive.
  recorder.SetMiniDumpType(0);
  std::printf("need dump_fault=%lu\n", static_cast<unsigned long>(MeasureOnThread(Trigger::Fault)));

  // The whole report.
  recorder.SetLogFileW(logPath);
  std::printf("need report=%lu\n", static_cast<unsigned long>(MeasureOnThread(Trigger::Raise)));

  // The whole report handed over to the report thread: what the measured
  // thread takes is the hand-over and its wait.
  if (recorder.SetReportThread(1) != 1) Fail("SetReportThread");
  uint32_t handover = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t depth = MeasureOnThread(Trigger::Raise);
    if (depth > handover) handover = depth;
  }
  std::printf("need handover=%lu\n", static_cast<unsigned long>(handover));
  if (recorder.SetReportThread(0) != 1) Fail("SetReportThread");

  // The same handed over to the report process.
  if (recorder.SetReportProcessW(handler) != 1) Fail("SetReportProcessW");
  uint32_t process = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t depth = MeasureOnThread(Trigger::Raise);
    if (depth > process) process = depth;
  }
  std::printf("need process_handover=%lu\n", static_cast<unsigned long>(process));
  if (recorder.SetReportProcessW(nullptr) != 1) Fail("SetReportProcessW(NULL)");

  // Waiting for another thread's report, which its dump keeps going while
  // the measured thread raises.
  wchar_t slowPattern[MAX_PATH];
  JoinPath(slowPattern, dumpDirectory, L"*-0xE0ED0003.dmp");
  HANDLE slow = StartThread(RaiseSlow, nullptr);
  const ULONGLONG deadline = GetTickCount64() + kHangTimeoutMs;
  for (;;) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(slowPattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      break;
    }
    if (GetTickCount64() > deadline) Fail("the slow report's dump never appeared");
    Sleep(1);
  }
  std::printf("need wait=%lu\n", static_cast<unsigned long>(MeasureOnThread(Trigger::Raise)));
  // The measured raise came back only once the report had ended: it waited.
  std::printf("waited %d\n", DumpClosed(slowPattern) ? 1 : 0);
  JoinThread(slow, "the slow report hangs");
  std::printf("budget guard=%lu wait=%lu record=%lu dump=%lu handover=%lu\n",
              static_cast<unsigned long>(kStackGuardReserve),
              static_cast<unsigned long>(kReportWaitStackNeed),
              static_cast<unsigned long>(kRecordStackNeed),
              static_cast<unsigned long>(kDumpStackNeed),
              static_cast<unsigned long>(kHandOverStackNeed));
  return 0;
}

// --- lowstack: one thread faults with a given amount of stack left ----------------------

// The platform's dispatch of a fault to the handlers takes less than this
// (the needs probe measures it: 1.5 KiB under Wine 8 on x86, up to 4.6 KiB
// under Wine 10, which dispatches a raise deeper): a case "just above" a
// threshold leaves the handler at least that threshold.
constexpr intptr_t kDispatchAllowance = 8 * 1024;
constexpr intptr_t kJustBelow = 1024;

struct LowStackCase {
  const wchar_t* Name;
  intptr_t Left;
};
const LowStackCase kLowStackCases[] = {
    {L"below-record", kRecordStackNeed - kJustBelow},
    {L"above-record", kRecordStackNeed + kDispatchAllowance},
    {L"below-dump", kDumpStackNeed - kJustBelow},
    {L"above-dump", kDumpStackNeed + kDispatchAllowance},
    {L"far-above", 4 * static_cast<intptr_t>(kDumpStackNeed)},
};

HANDLE goEvent;
intptr_t lowTarget;

DWORD WINAPI LowStackThread(void* argument) {
  auto& me = *static_cast<FaultedThread*>(argument);
  NoteRestartPoint(me);
  if (WaitForSingleObject(goEvent, kHangTimeoutMs) != WAIT_OBJECT_0) return 2;
  DescendAndFault(lowTarget);
  return 0;
}

int RunLowStack(const wchar_t* module, const wchar_t* work, const wchar_t* name, Arming arming) {
  const LowStackCase* chosen = nullptr;
  for (const LowStackCase& c : kLowStackCases) {
    if (std::wcscmp(c.Name, name) == 0) chosen = &c;
  }
  if (chosen == nullptr) Fail("unknown case");
  Setup(module, work, arming);
  lowTarget = chosen->Left;
  std::printf("target %ld\n", static_cast<long>(lowTarget));
  goEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE thread = StartThread(LowStackThread, &faulted[0]);
  const DWORD exitCode = JoinThread(thread, "the low-stack thread hangs");
  // Reached only when the host's handler ended the thread.
  std::printf("left %ld\n", static_cast<long>(LeftAtFault));
  PrintFaulted(faulted[0], exitCode);
  if (arming != Arming::Unarmed) CheckRecorderAnswers();
  return 0;
}

// --- together: two threads fault at the same moment ----------------------------------

DWORD WINAPI WriteNull(void* argument) {
  NoteRestartPoint(*static_cast<FaultedThread*>(argument));
  if (WaitForSingleObject(goEvent, kHangTimeoutMs) != WAIT_OBJECT_0) return 2;
  FaultingWrite(nullptr);
  return 0;
}

DWORD WINAPI ReadNull(void* argument) {
  NoteRestartPoint(*static_cast<FaultedThread*>(argument));
  if (WaitForSingleObject(goEvent, kHangTimeoutMs) != WAIT_OBJECT_0) return 2;
  return FaultingRead(nullptr);
}

int RunTogether(const wchar_t* module, const wchar_t* work) {
  Setup(module, work, Arming::ThreadOff);
  goEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[kMaxFaulted] = {StartThread(WriteNull, &faulted[0], &faulted[0].Id),
                                 StartThread(ReadNull, &faulted[1], &faulted[1].Id)};
  std::printf("threads %lu %lu\n", faulted[0].Id, faulted[1].Id);
  SetEvent(goEvent);
  for (int i = 0; i < kMaxFaulted; ++i) {
    PrintFaulted(faulted[i], JoinThread(threads[i], "a faulting thread hangs"));
  }
  CheckRecorderAnswers();
  return 0;
}

// --- lowwaiter: a thread with too little stack for a record meets a report --------

HANDLE waiterGo;

DWORD WINAPI LowWaiterThread(void* argument) {
  auto& me = *static_cast<FaultedThread*>(argument);
  NoteRestartPoint(me);
  if (WaitForSingleObject(waiterGo, kHangTimeoutMs) != WAIT_OBJECT_0) return 2;
  DescendAndFault(lowTarget);
  return 0;
}

int RunLowWaiter(const wchar_t* module, const wchar_t* work) {
  Setup(module, work, Arming::ThreadOff);
  survive = true;
  // The dump keeps the first report going while the second thread faults.
  lowTarget = kRecordStackNeed - kJustBelow;
  waiterGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  goEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE waiter = StartThread(LowWaiterThread, &faulted[1], &faulted[1].Id);
  HANDLE first = StartThread(WriteNull, &faulted[0], &faulted[0].Id);
  // The report is in progress once its dump file exists.
  const ULONGLONG deadline = GetTickCount64() + kHangTimeoutMs;
  for (;;) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(dumpPattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      break;
    }
    if (faulted[0].Faulted != 0) Fail("the first report ended before its dump file was seen");
    if (GetTickCount64() > deadline) Fail("the first report's dump file never appeared");
    Sleep(1);
  }
  SetEvent(waiterGo);
  PrintFaulted(faulted[0], JoinThread(first, "the first faulting thread hangs"));
  PrintFaulted(faulted[1], JoinThread(waiter, "the low-stack thread hangs"));
  std::printf("left %ld\n", static_cast<long>(LeftAtFault));
  CheckRecorderAnswers();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4) Fail("usage: edge_host <scenario> <module> <work> ...");
  const wchar_t* scenario = argv[1];
  if (std::wcscmp(scenario, L"needs") == 0 && argc == 5) {
    return RunNeeds(argv[2], argv[3], argv[4]);
  }
  if (std::wcscmp(scenario, L"lowstack") == 0 && argc == 7) {
    survive = std::wcscmp(argv[6], L"survive") == 0;
    const Arming arming = std::wcscmp(argv[5], L"2") == 0   ? Arming::ThreadOn
                          : std::wcscmp(argv[5], L"1") == 0 ? Arming::ThreadOff
                                                            : Arming::Unarmed;
    return RunLowStack(argv[2], argv[3], argv[4], arming);
  }
  if (std::wcscmp(scenario, L"together") == 0 && argc == 5) {
    survive = std::wcscmp(argv[4], L"survive") == 0;
    return RunTogether(argv[2], argv[3]);
  }
  if (std::wcscmp(scenario, L"lowwaiter") == 0) return RunLowWaiter(argv[2], argv[3]);
  Fail("usage: edge_host <scenario> <module> <work> ...");
}
