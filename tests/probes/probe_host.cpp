// Minimal hosts for the platform facts that a report written by a thread of
// the recorder's own depends on, each shown as Wine does it. No recorder is
// loaded: each probe does the platform calls itself, as small as it can.
//
//   probe_host overflow <main|worker> <unarmed|handler|handover|solution|keeper|terminated>
//              <park 0|1>
//              <slots>
//       Unbounded recursion. "handler": a first vectored handler notes the
//       stack left; "handover": it hands the exception to a thread made
//       beforehand (256 KiB of stack), which writes a dump of the
//       overflowing thread while the handler waits, and then waits for the
//       next; "solution": the same, but that thread ends itself after the
//       dump of a stack overflow (the handler waits for it to be gone before
//       it lets the exception go on), and when the main thread has ended;
//       "keeper": that thread outlives the dump and ends only with the main
//       thread, with its exit code; "terminated": that thread parks after
//       the dump, and the handler ends it (TerminateThread) before it lets
//       the exception go on. The handler notes the stack limit that the
//       thread's environment block names, too.
//       "park 1": another thread of the host's own sits in a wait meanwhile.
//       What the probe sees goes into the file <slots>, mapped, since the
//       overflowing thread cannot print.
//   probe_host handover-need
//       The stack that a first vectored handler takes to hand an exception
//       to another thread and wait for it, beyond the platform's dispatch.
//   probe_host dump-loads <work> <session 0|1>
//       The modules that the first MiniDumpWriteDump of a process loads.
//   probe_host dump-types <work>
//       Which dump types MiniDumpWriteDump refuses.
//   probe_host dump-callbacks <work>
//       What MiniDumpWriteDump asks of its callback, and when; what becomes
//       of a thread, or its stack, that the callback leaves out.
//   probe_host loader-owner <fixture>
//       Who the loader lock's OwningThread names: nobody, the thread inside a
//       DllMain, another thread inside one, a handler on a thread in DllMain.
//   probe_host dump-in-dllmain <fixture> <work>
//       MiniDumpWriteDump called by a DllMain, the loader lock held.
//   probe_host dump-while-held <fixture> <work> <hold ms>
//       MiniDumpWriteDump while another thread sits in a DllMain.
//   probe_host park-detach <fixture> <terminate|return> <cycles> <bound ms>
//       A thread of a DLL's own, parked in a wait, stopped by its
//       DLL_PROCESS_DETACH at FreeLibrary, cycle after cycle; what is left.
//       The last load is not freed: its detach at process exit says whether
//       the thread still runs then.
#include <windows.h>

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "common/handle_probe.h"
#include "common/process_counts.h"
#include "common/symbol_session.h"
#include "platform/win32_platform.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

constexpr DWORD kHangTimeoutMs = 60000;  // hang detection only
constexpr SIZE_T kHelperStack = 256 * 1024;
constexpr SIZE_T kWorkerStack = 1024 * 1024;

// A thread is running once it has set the event that StartRunningThread
// gave it: its start went through the loader (DLL_THREAD_ATTACH) before
// anyone holds the loader lock.
struct Running {
  LPTHREAD_START_ROUTINE Body;
  void* Argument;
  HANDLE Started;
};

DWORD WINAPI RunWhenStarted(void* argument) {
  const Running running = *static_cast<Running*>(argument);
  SetEvent(running.Started);
  return running.Body(running.Argument);
}

HANDLE StartThread(LPTHREAD_START_ROUTINE body, void* argument, SIZE_T stack = kWorkerStack) {
  HANDLE thread =
      CreateThread(nullptr, stack, body, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) Fail("CreateThread");
  return thread;
}

HANDLE StartRunningThread(LPTHREAD_START_ROUTINE body, void* argument) {
  static Running running;
  running = Running{body, argument, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = StartThread(RunWhenStarted, &running);
  if (WaitForSingleObject(running.Started, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("never started");
  CloseHandle(running.Started);
  return thread;
}

DWORD Join(HANDLE thread, DWORD bound = kHangTimeoutMs) {
  if (WaitForSingleObject(thread, bound) != WAIT_OBJECT_0) Fail("a thread hangs");
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

uintptr_t StackBase(const void* local) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(local, &region, sizeof region) == 0) Fail("VirtualQuery");
  return reinterpret_cast<uintptr_t>(region.AllocationBase);
}

HANDLE CreateDumpFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  return file;
}

LONGLONG FileSize(HANDLE file) {
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  return size.QuadPart;
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  out[MAX_PATH - 1] = 0;
}

// --- overflow -----------------------------------------------------------------

// Slots of the mapped file that the driver reads after the process has
// ended, or while it runs (kRecursing tells it when to start the clock).
enum Slot {
  kMagic,
  kRecursing,
  kHandlerCalls,
  kHandlerCode,
  kHandlerStack,
  kStackBase,
  kHelperWoke,
  kDumpOk,
  kDumpError,
  kDumpSize,
  kOverflowedExitCode,
  kHelperEnding,
  kDeepest,
  kHandlerThread,
  kRecursingThread,
  kHandoverReturned,
  kUsableBottom,
  kTebStackLimit,
  kSlotCount
};
constexpr uint64_t kSlotsMagic = 0x0F1057AC0F1057ACull;
volatile uint64_t* slots;

enum class Mode { Unarmed, Handler, Handover, Solution, Keeper, Terminated };
Mode mode;
HANDLE workEvent;
HANDLE doneEvent;
HANDLE helperThread;
EXCEPTION_POINTERS* volatile handedOver;
volatile DWORD handedOverThread;
wchar_t dumpPath[MAX_PATH];
volatile LONG keepRecursing = 1;

void MapSlots(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("the slots file");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  if (mapping == nullptr) Fail("CreateFileMappingW");
  slots = static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096));
  if (slots == nullptr) Fail("MapViewOfFile");
  slots[kMagic] = kSlotsMagic;
}

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  const auto here = reinterpret_cast<uintptr_t>(&frame[0]);
  if (slots[kDeepest] == 0 || here < slots[kDeepest]) slots[kDeepest] = here;
  if (keepRecursing == 0) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// As small as a handler can be: stores, and for a hand-over one event set
// and one wait.
LONG CALLBACK OverflowHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  volatile char here = 0;
  slots[kHandlerCalls] = slots[kHandlerCalls] + 1;
  slots[kHandlerCode] = code;
  slots[kHandlerStack] = reinterpret_cast<uintptr_t>(&here);
  slots[kHandlerThread] = GetCurrentThreadId();
  slots[kTebStackLimit] = CommittedStackLimit();
  if (mode != Mode::Unarmed && mode != Mode::Handler) {
    handedOver = pointers;
    handedOverThread = GetCurrentThreadId();
    SetEvent(workEvent);
    // Leaving: the helper's end is the report's end.
    WaitForSingleObject(mode == Mode::Solution ? helperThread : doneEvent, kHangTimeoutMs);
    if (mode == Mode::Terminated) {
      TerminateThread(helperThread, 0);
      WaitForSingleObject(helperThread, kHangTimeoutMs);
    }
    slots[kHandoverReturned] = 1;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

HANDLE mainThread;

// The lowest address of the stack around `inside` that can be written: the
// bottom of its lowest committed region that is neither a guard page nor
// without access.
uint64_t UsableBottom(const void* inside) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(inside, &region, sizeof region) == 0) return 0;
  auto* at = static_cast<char*>(region.AllocationBase);
  for (;;) {
    if (VirtualQuery(at, &region, sizeof region) == 0) return 0;
    const DWORD bad = PAGE_GUARD | PAGE_NOACCESS;
    if (region.State == MEM_COMMIT && (region.Protect & bad) == 0) {
      return reinterpret_cast<uintptr_t>(region.BaseAddress);
    }
    at = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    if (at > inside) return 0;
  }
}

// A report thread as it could be: parked until a hand-over comes; it writes
// the dump of the handed-over thread and lets that thread go on. In the
// solution it also ends itself once the process's main thread has ended
// (with that thread's exit code, for the process to end with), and after
// the report of a stack overflow, so that it is gone before the platform
// ends the overflowing thread.
DWORD WINAPI Helper(void*) {
  for (;;) {
    HANDLE waits[2] = {workEvent, mainThread};
    const DWORD woke = WaitForMultipleObjects(
        mode == Mode::Solution || mode == Mode::Keeper ? 2 : 1, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
      DWORD code = 0;
      GetExitCodeThread(mainThread, &code);
      slots[kOverflowedExitCode] = code;
      slots[kHelperEnding] = 2;
      ExitThread(code);
    }
    ResetEvent(workEvent);
    slots[kHelperWoke] = slots[kHelperWoke] + 1;
    slots[kUsableBottom] = UsableBottom(reinterpret_cast<const void*>(slots[kHandlerStack]));
    const DWORD thread = handedOverThread;
    HANDLE file = CreateDumpFile(dumpPath);
    MINIDUMP_EXCEPTION_INFORMATION exception{thread, handedOver, FALSE};
    const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                      MiniDumpNormal, &exception, nullptr, nullptr);
    slots[kDumpError] = ok ? 0 : GetLastError();
    slots[kDumpSize] = static_cast<uint64_t>(FileSize(file));
    slots[kDumpOk] = ok ? 1 : 0;
    CloseHandle(file);
    if (mode == Mode::Solution) {
      slots[kHelperEnding] = 1;
      ExitThread(0);
    }
    SetEvent(doneEvent);
  }
}

DWORD WINAPI ParkForever(void*) {
  Sleep(INFINITE);
  return 0;
}

DWORD WINAPI RecurseOnThread(void*) {
  volatile char here = 0;
  slots[kStackBase] = StackBase(const_cast<char*>(&here));
  slots[kRecursingThread] = GetCurrentThreadId();
  slots[kRecursing] = 1;
  return static_cast<DWORD>(Recurse(0));
}

int RunOverflow(int argc, wchar_t** argv) {
  if (argc != 6) Fail("usage: overflow <main|worker> <mode> <park 0|1> <slots>");
  const bool onMain = std::wcscmp(argv[2], L"main") == 0;
  const wchar_t* m = argv[3];
  mode = std::wcscmp(m, L"handler") == 0      ? Mode::Handler
         : std::wcscmp(m, L"handover") == 0   ? Mode::Handover
         : std::wcscmp(m, L"solution") == 0   ? Mode::Solution
         : std::wcscmp(m, L"keeper") == 0     ? Mode::Keeper
         : std::wcscmp(m, L"terminated") == 0 ? Mode::Terminated
                                              : Mode::Unarmed;
  MapSlots(argv[5]);
  _snwprintf(dumpPath, MAX_PATH, L"%ls.dmp", argv[5]);
  if (mode != Mode::Unarmed) {
    if (AddVectoredExceptionHandler(1, OverflowHandler) == nullptr) Fail("AddVectored");
  }
  if (mode != Mode::Unarmed && mode != Mode::Handler) {
    if (!OpenEmptySymbolSession()) Fail("SymInitialize");
    workEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                         SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0)) {
      Fail("DuplicateHandle");
    }
    helperThread = StartThread(Helper, nullptr, kHelperStack);
  }
  if (std::wcscmp(argv[4], L"1") == 0) CloseHandle(StartThread(ParkForever, nullptr));
  std::printf("overflow %ls %ls park=%ls pid=%lu\n", argv[2], m, argv[4], GetCurrentProcessId());
  std::fflush(stdout);
  if (onMain) return static_cast<int>(RecurseOnThread(nullptr));
  HANDLE worker = StartThread(RecurseOnThread, nullptr);
  // The worker's end, whatever it is, then the host ends normally: what a
  // host that outlives a worker's overflow does.
  WaitForSingleObject(worker, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  std::printf("worker ended exit=0x%lX\n", code);
  std::fflush(stdout);
  return 0;
}

// --- handover-need --------------------------------------------------------------

constexpr uint32_t kPattern = 0x5AFE57AC;
constexpr uintptr_t kProbeDepth = 64 * 1024;
constexpr uintptr_t kProbeGap = 512;
constexpr DWORD kMeasureCode = 0xE0ED0011;

enum class Handing { None, Handover, LocalTime, SystemTime, HandoverLocalTime };
volatile Handing handing;
volatile LONG handoverCount;
HANDLE handoverWork;
HANDLE handoverDone;
EXCEPTION_POINTERS* volatile handoverPointers;
volatile FILETIME handoverTime;
volatile SYSTEMTIME handoverLocal;

LONG CALLBACK MeasuredHandler(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != kMeasureCode) return EXCEPTION_CONTINUE_SEARCH;
  const Handing how = handing;
  if (how == Handing::LocalTime || how == Handing::HandoverLocalTime) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    handoverLocal.wMilliseconds = t.wMilliseconds;
  }
  if (how == Handing::SystemTime) {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    handoverTime.dwLowDateTime = t.dwLowDateTime;
  }
  if (how == Handing::Handover || how == Handing::HandoverLocalTime) {
    handoverPointers = pointers;
    SetEvent(handoverWork);
    WaitForSingleObject(handoverDone, kHangTimeoutMs);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK ResumeMeasured(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == kMeasureCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI HandoverPartner(void*) {
  for (;;) {
    WaitForSingleObject(handoverWork, INFINITE);
    InterlockedIncrement(&handoverCount);
    Sleep(20);  // the partner's work: the waiting thread sits in its wait
    SetEvent(handoverDone);
  }
}

__attribute__((noinline)) uint32_t MeasureRaise() {
  volatile char marker = 0;
  const uintptr_t top = reinterpret_cast<uintptr_t>(&marker) - kProbeGap;
  for (uintptr_t p = top; p > top - kProbeDepth; p -= 4) {
    *reinterpret_cast<volatile uint32_t*>(p) = kPattern;
  }
  RaiseException(kMeasureCode, 0, 0, nullptr);
  uintptr_t p = top - kProbeDepth + 4;
  while (p < top && *reinterpret_cast<volatile uint32_t*>(p) == kPattern) p += 4;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&marker) - p);
}

DWORD WINAPI MeasureThread(void* argument) {
  *static_cast<uint32_t*>(argument) = MeasureRaise();
  return 0;
}

uint32_t MeasureOnce(Handing how) {
  handing = how;
  uint32_t depth = 0;
  Join(StartThread(MeasureThread, &depth));
  return depth;
}

int RunHandoverNeed() {
  handoverWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  handoverDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(StartThread(HandoverPartner, nullptr, kHelperStack));
  AddVectoredExceptionHandler(1, MeasuredHandler);
  AddVectoredExceptionHandler(0, ResumeMeasured);
  struct Case {
    const char* Name;
    Handing How;
  };
  const Case cases[] = {{"empty", Handing::None},
                        {"handover", Handing::Handover},
                        {"local_time", Handing::LocalTime},
                        {"system_time", Handing::SystemTime},
                        {"handover_local_time", Handing::HandoverLocalTime}};
  // The deepest of three tries: a wait may take the slower path of the
  // platform once and not the next time.
  for (const Case& c : cases) {
    uint32_t deepest = 0;
    for (int i = 0; i < 3; ++i) {
      const uint32_t depth = MeasureOnce(c.How);
      if (depth > deepest) deepest = depth;
    }
    std::printf("need %s=%lu\n", c.Name, static_cast<unsigned long>(deepest));
  }
  std::printf("handed_over %ld\n", handoverCount);
  return 0;
}

// --- dump-loads -------------------------------------------------------------------

constexpr int kMaxModules = 256;
struct ModuleList {
  int Count;
  wchar_t Names[kMaxModules][MAX_MODULE_NAME32 + 1];
};

void ListModules(ModuleList& list) {
  list.Count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) Fail("CreateToolhelp32Snapshot");
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more && list.Count < kMaxModules;
       more = Module32NextW(snapshot, &entry)) {
    std::wcscpy(list.Names[list.Count++], entry.szModule);
  }
  CloseHandle(snapshot);
}

bool Listed(const ModuleList& list, const wchar_t* name) {
  for (int i = 0; i < list.Count; ++i) {
    if (_wcsicmp(list.Names[i], name) == 0) return true;
  }
  return false;
}

ModuleList before, after;

void DumpOnce(const wchar_t* path) {
  HANDLE file = CreateDumpFile(path);
  const ULONGLONG start = GetTickCount64();
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                    MiniDumpNormal, nullptr, nullptr, nullptr);
  std::printf("dumped ok=%d ms=%llu size=%lld\n", ok ? 1 : 0, GetTickCount64() - start,
              FileSize(file));
  CloseHandle(file);
}

int RunDumpLoads(const wchar_t* work, bool session) {
  if (session && !OpenEmptySymbolSession()) Fail("SymInitialize");
  wchar_t path[MAX_PATH];
  JoinPath(path, work, L"loads.dmp");
  ListModules(before);
  for (int i = 0; i < before.Count; ++i) std::printf("module %ls\n", before.Names[i]);
  DumpOnce(path);
  ListModules(after);
  for (int i = 0; i < after.Count; ++i) {
    if (!Listed(before, after.Names[i])) std::printf("loaded %ls\n", after.Names[i]);
  }
  // A second dump loads nothing more.
  DumpOnce(path);
  ModuleList& again = before;
  ListModules(again);
  for (int i = 0; i < again.Count; ++i) {
    if (!Listed(after, again.Names[i])) std::printf("loaded_by_second %ls\n", again.Names[i]);
  }
  std::printf("session %d\n", session ? 1 : 0);
  return 0;
}

// --- dump-types -------------------------------------------------------------------

int RunDumpTypes(const wchar_t* work) {
  if (!OpenEmptySymbolSession()) Fail("SymInitialize");
  // Every flag alone but the three that copy the process's memory (slow
  // under Wine), then only the bits that no flag of Windows' uses.
  uint32_t types[40];
  int count = 0;
  types[count++] = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t type = 1u << bit;
    if (type == 0x2 || type == 0x200 || type == 0x10000) continue;
    types[count++] = type;
  }
  types[count++] = 0xFE000000;
  for (int i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH], name[64];
    _snwprintf(name, 64, L"type-%08X.dmp", types[i]);
    JoinPath(path, work, name);
    HANDLE file = CreateDumpFile(path);
    const BOOL ok =
        MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                          static_cast<MINIDUMP_TYPE>(types[i]), nullptr, nullptr, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    std::printf("type 0x%08lX ok=%d error=%lu size=%lld\n", static_cast<unsigned long>(types[i]),
                ok ? 1 : 0, error, FileSize(file));
    CloseHandle(file);
  }
  return 0;
}

// --- dump-callbacks -----------------------------------------------------------------

// What MiniDumpWriteDump asks of its callback, by type, and what becomes of
// a thread whose write flags the callback clears: all of them ("thread"), or
// only ThreadWriteStack ("stack").
enum class LeaveOut { Nothing, Thread, Stack };
struct CallbackCounts {
  LeaveOut What;
  DWORD LeftOut;
  int ByType[32];
  ULONGLONG FirstMs[32];
  ULONGLONG LastMs[32];
  ULONGLONG Start;
};

BOOL CALLBACK CountCallback(void* parameter, PMINIDUMP_CALLBACK_INPUT input,
                            PMINIDUMP_CALLBACK_OUTPUT output) {
  auto& counts = *static_cast<CallbackCounts*>(parameter);
  const ULONG type = input->CallbackType;
  if (type < 32) {
    const ULONGLONG at = GetTickCount64() - counts.Start;
    if (counts.ByType[type]++ == 0) counts.FirstMs[type] = at;
    counts.LastMs[type] = at;
  }
  // Windows asks IncludeThreadCallback first; Wine only ThreadCallback.
  const bool leftOut =
      (type == IncludeThreadCallback && input->IncludeThread.ThreadId == counts.LeftOut) ||
      (type == ThreadCallback && input->Thread.ThreadId == counts.LeftOut);
  if (leftOut && counts.What == LeaveOut::Thread) output->ThreadWriteFlags = 0;
  if (leftOut && counts.What == LeaveOut::Stack) {
    output->ThreadWriteFlags &= ~static_cast<ULONG>(ThreadWriteStack);
  }
  return TRUE;
}

DWORD ThreadsInDump(HANDLE file) {
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return 0;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  DWORD threads = 0;
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (view != nullptr &&
      MiniDumpReadDumpStream(view, ThreadListStream, &directory, &stream, &size)) {
    threads = static_cast<MINIDUMP_THREAD_LIST*>(stream)->NumberOfThreads;
  }
  if (view != nullptr) UnmapViewOfFile(view);
  CloseHandle(mapping);
  return threads;
}

int RunDumpCallbacks(const wchar_t* work) {
  if (!OpenEmptySymbolSession()) Fail("SymInitialize");
  DWORD parkedId = 0;
  HANDLE parked = CreateThread(nullptr, 64 * 1024, ParkForever, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &parkedId);
  if (parked == nullptr) Fail("CreateThread");
  Sleep(50);
  std::printf("parked tid=%lu\n", parkedId);
  const wchar_t* const names[] = {L"nothing", L"thread", L"stack"};
  for (DWORD type : {DWORD{MiniDumpNormal}, DWORD{MiniDumpWithFullMemory}}) {
    for (const LeaveOut what : {LeaveOut::Nothing, LeaveOut::Thread, LeaveOut::Stack}) {
      if (type != MiniDumpNormal && what == LeaveOut::Thread) continue;
      const wchar_t* leaveOut = names[static_cast<int>(what)];
      wchar_t path[MAX_PATH], name[64];
      _snwprintf(name, 64, L"callbacks-%lu-%ls.dmp", type, leaveOut);
      JoinPath(path, work, name);
      HANDLE file = CreateDumpFile(path);
      static CallbackCounts counts;
      counts = CallbackCounts{};
      counts.What = what;
      counts.LeftOut = parkedId;
      counts.Start = GetTickCount64();
      MINIDUMP_CALLBACK_INFORMATION callback{CountCallback, &counts};
      const BOOL ok =
          MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                            static_cast<MINIDUMP_TYPE>(type), nullptr, nullptr, &callback);
      const ULONGLONG ms = GetTickCount64() - counts.Start;
      std::printf("callbacks type=%lu left_out=%ls ok=%d ms=%llu size=%lld threads=%lu", type,
                  leaveOut, ok ? 1 : 0, ms, FileSize(file), ThreadsInDump(file));
      for (int t = 0; t < 32; ++t) {
        if (counts.ByType[t] != 0) {
          std::printf(" t%d=%d@%llu-%llu", t, counts.ByType[t], counts.FirstMs[t],
                      counts.LastMs[t]);
        }
      }
      std::printf("\n");
      CloseHandle(file);
    }
  }
  return 0;
}

// --- the loader lock ----------------------------------------------------------------

void SetFixture(const wchar_t* actions) {
  if (!SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE", actions)) Fail("SetEnvironment");
}

HMODULE LoadFixture(const wchar_t* path) {
  HMODULE module = LoadLibraryW(path);
  std::printf("loaded %d\n", module != nullptr ? 1 : 0);
  std::fflush(stdout);
  return module;
}

void PrintOwner(const char* where) {
  std::printf("%s owner loader_lock_owner=%lu self=%lu\n", where,
              static_cast<unsigned long>(LoaderLockOwnerThreadId()), GetCurrentThreadId());
  std::fflush(stdout);
}

volatile DWORD ownerInHandler;
volatile DWORD selfInHandler;

LONG CALLBACK NoteOwner(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != 0xE0F1C001) return EXCEPTION_CONTINUE_SEARCH;
  ownerInHandler = LoaderLockOwnerThreadId();
  selfInHandler = GetCurrentThreadId();
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct HeldLoad {
  const wchar_t* Fixture;
  HMODULE Module;
};

DWORD WINAPI LoadHeld(void* argument) {
  auto& load = *static_cast<HeldLoad*>(argument);
  load.Module = LoadLibraryW(load.Fixture);
  return GetCurrentThreadId();
}

HANDLE enteredEvent;
HANDLE releaseEvent;

void MakeHoldEvents() {
  wchar_t entered[64], release[64];
  _snwprintf(entered, 64, L"orvanthel-probe-entered-%lu", GetCurrentProcessId());
  _snwprintf(release, 64, L"orvanthel-probe-release-%lu", GetCurrentProcessId());
  enteredEvent = CreateEventW(nullptr, TRUE, FALSE, entered);
  releaseEvent = CreateEventW(nullptr, TRUE, FALSE, release);
  if (enteredEvent == nullptr || releaseEvent == nullptr) Fail("CreateEventW");
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_ENTERED", entered);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_RELEASE", release);
}

// A second copy of the fixture under another name, so that one thread can
// sit in the DllMain of the one while another loads the other.
void CopyFixture(const wchar_t* fixture, wchar_t* copy, const wchar_t* suffix) {
  _snwprintf(copy, MAX_PATH, L"%ls.%ls.dll", fixture, suffix);
  if (!CopyFileW(fixture, copy, FALSE)) Fail("CopyFileW");
}

int RunLoaderOwner(const wchar_t* fixture) {
  PrintOwner("main");
  SetFixture(L"attach=owner detach=owner exit=owner attach=raise");
  AddVectoredExceptionHandler(1, NoteOwner);
  HMODULE module = LoadFixture(fixture);
  std::printf("handler owner loader_lock_owner=%lu self=%lu\n", ownerInHandler, selfInHandler);
  PrintOwner("after_load");
  if (module != nullptr) FreeLibrary(module);
  PrintOwner("after_free");

  // Another thread inside a DllMain: the owner it names is that thread.
  MakeHoldEvents();
  wchar_t held[MAX_PATH];
  CopyFixture(fixture, held, L"held");
  SetFixture(L"attach=hold");
  HeldLoad load{held, nullptr};
  DWORD holderId = 0;
  HANDLE holder = CreateThread(nullptr, kWorkerStack, LoadHeld, &load,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &holderId);
  if (holder == nullptr) Fail("CreateThread");
  if (WaitForSingleObject(enteredEvent, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("never entered");
  std::printf("other owner loader_lock_owner=%lu self=%lu holder=%lu\n",
              static_cast<unsigned long>(LoaderLockOwnerThreadId()), GetCurrentThreadId(),
              holderId);
  SetEvent(releaseEvent);
  Join(holder);
  PrintOwner("after_release");
  // Kept loaded: its detach at process exit prints the owner there.
  SetFixture(L"exit=owner");
  LoadFixture(fixture);
  std::fflush(stdout);
  return 0;
}

// A hang of the dump is expected on some platforms: a thread of the host
// reports it and ends the process, as a field process would never be.
wchar_t watchedDump[MAX_PATH];
DWORD watchMs;

DWORD WINAPI Watch(void*) {
  Sleep(watchMs);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const BOOL exists = GetFileAttributesExW(watchedDump, GetFileExInfoStandard, &data);
  std::printf("hung ms=%lu dump_exists=%d dump_size=%lu\n", watchMs, exists ? 1 : 0,
              exists ? data.nFileSizeLow : 0);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

void StartWatch(const wchar_t* dump, DWORD ms) {
  std::wcscpy(watchedDump, dump);
  watchMs = ms;
  CloseHandle(StartRunningThread(Watch, nullptr));
}

int RunDumpInDllMain(const wchar_t* fixture, const wchar_t* work) {
  if (!OpenEmptySymbolSession()) Fail("SymInitialize");
  wchar_t dump[MAX_PATH];
  JoinPath(dump, work, L"in-dllmain.dmp");
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_DUMP", dump);
  SetFixture(L"attach=owner attach=dump");
  StartWatch(dump, 20000);
  const ULONGLONG start = GetTickCount64();
  HMODULE module = LoadFixture(fixture);
  std::printf("load_ms %llu\n", GetTickCount64() - start);
  if (module != nullptr) FreeLibrary(module);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 0);  // the watch thread must not outlive this
  return 0;
}

int RunDumpWhileHeld(const wchar_t* fixture, const wchar_t* work, DWORD holdMs) {
  if (!OpenEmptySymbolSession()) Fail("SymInitialize");
  MakeHoldEvents();
  wchar_t dump[MAX_PATH];
  JoinPath(dump, work, L"while-held.dmp");
  SetFixture(L"attach=hold");
  StartWatch(dump, 20000 + holdMs);
  // The holder lets go holdMs after it entered, whatever the dump does
  // meanwhile; this thread is running first, since no thread starts while
  // another holds the loader lock.
  struct Release {
    static DWORD WINAPI After(void* ms) {
      if (WaitForSingleObject(enteredEvent, kHangTimeoutMs) != WAIT_OBJECT_0) return 1;
      Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(ms)));
      SetEvent(releaseEvent);
      return 0;
    }
  };
  CloseHandle(
      StartRunningThread(Release::After, reinterpret_cast<void*>(static_cast<uintptr_t>(holdMs))));
  HeldLoad load{fixture, nullptr};
  DWORD holderId = 0;
  HANDLE holder = CreateThread(nullptr, kWorkerStack, LoadHeld, &load,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &holderId);
  if (holder == nullptr) Fail("CreateThread");
  if (WaitForSingleObject(enteredEvent, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("never entered");
  std::printf("held by=%lu owner=%lu\n", holderId,
              static_cast<unsigned long>(LoaderLockOwnerThreadId()));
  HANDLE file = CreateDumpFile(dump);
  const ULONGLONG start = GetTickCount64();
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                    MiniDumpNormal, nullptr, nullptr, nullptr);
  std::printf("dump ok=%d ms=%llu size=%lld hold_ms=%lu\n", ok ? 1 : 0, GetTickCount64() - start,
              FileSize(file), holdMs);
  CloseHandle(file);
  Join(holder);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

// --- park-detach ----------------------------------------------------------------------

DWORD CountThreads() {
  const DWORD count = CountProcessThreads();
  if (count == 0) Fail("CreateToolhelp32Snapshot");
  return count;
}

DWORD Handles() {
  DWORD open = 0;
  if (!ProbeOpenHandles(&open)) Fail("handle values too high to count");
  return open;
}

// The same thread stopped by the host, with no loader lock held: what the
// platform leaves of a thread ended each way, for comparison.
DWORD WINAPI ParkOnEvent(void* event) {
  WaitForSingleObject(event, INFINITE);
  return 7;
}

int RunThreadLeak(const wchar_t* how, int cycles) {
  const bool terminate = std::wcscmp(how, L"terminate") == 0;
  SIZE_T reserved0 = 0;
  DWORD handles0 = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle == 2) {
      reserved0 = PrivateAddressSpace();
      handles0 = Handles();
    }
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 64 * 1024, ParkOnEvent, wake,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) Fail("CreateThread");
    Sleep(1);
    if (terminate) {
      TerminateThread(thread, 0xDEAD);
    } else {
      SetEvent(wake);
    }
    if (WaitForSingleObject(thread, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("the thread hangs");
    CloseHandle(thread);
    CloseHandle(wake);
  }
  Sleep(200);
  std::printf("thread-leak how=%ls cycles=%d handles=%lu->%lu reserved=%lu->%lu\n", how, cycles,
              handles0, Handles(), static_cast<unsigned long>(reserved0),
              static_cast<unsigned long>(PrivateAddressSpace()));
  return 0;
}

int RunParkDetach(const wchar_t* fixture, const wchar_t* how, int cycles, const wchar_t* boundMs) {
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_STOP", how);
  SetEnvironmentVariableW(L"ORVANTHEL_LOADER_FIXTURE_STOP_MS", boundMs);
  SetFixture(L"detach=owner detach=stop-parked exit=parked-alive");
  const wchar_t* slash = std::wcsrchr(fixture, L'\\');
  const wchar_t* name = slash != nullptr ? slash + 1 : fixture;
  DWORD threads0 = 0, handles0 = 0;
  SIZE_T reserved0 = 0;
  ULONGLONG slowestGone = 0;
  constexpr int kWarmUp = 2;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle == kWarmUp || (cycles <= kWarmUp && cycle == 0)) {
      threads0 = CountThreads();
      handles0 = Handles();
      reserved0 = PrivateAddressSpace();
    }
    HMODULE module = LoadLibraryW(fixture);
    if (module == nullptr) Fail("LoadLibraryW");
    auto start = reinterpret_cast<int (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StartParkedThread")));
    if (start == nullptr || start() != 1) Fail("StartParkedThread");
    auto handle = reinterpret_cast<HANDLE (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DuplicateParkedThreadHandle")));
    HANDLE parked = handle != nullptr ? handle() : nullptr;
    if (parked == nullptr) Fail("DuplicateParkedThreadHandle");
    if (!FreeLibrary(module)) Fail("FreeLibrary");
    if (GetModuleHandleW(name) != nullptr) Fail("still loaded");
    // A thread left to end once the loader lock is free: how long it takes.
    const ULONGLONG freed = GetTickCount64();
    WaitForSingleObject(parked, 2000);
    CloseHandle(parked);
    const ULONGLONG gone = GetTickCount64() - freed;
    if (gone > slowestGone) slowestGone = gone;
  }
  std::fflush(stdout);
  Sleep(200);  // threads that end late have ended
  std::printf(
      "after cycles=%d threads=%lu->%lu handles=%lu->%lu reserved=%lu->%lu "
      "gone_after_free_ms=%llu\n",
      cycles, threads0, CountThreads(), handles0, Handles(), static_cast<unsigned long>(reserved0),
      static_cast<unsigned long>(PrivateAddressSpace()), slowestGone);
  // Once more, left loaded: its detach at process exit.
  SetFixture(L"exit=owner exit=parked-alive");
  HMODULE module = LoadLibraryW(fixture);
  auto start = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "StartParkedThread")));
  if (start == nullptr || start() != 1) Fail("StartParkedThread");
  Sleep(10);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) Fail("usage: probe_host <probe> ...");
  const wchar_t* probe = argv[1];
  if (std::wcscmp(probe, L"overflow") == 0) return RunOverflow(argc, argv);
  if (std::wcscmp(probe, L"handover-need") == 0) return RunHandoverNeed();
  if (std::wcscmp(probe, L"dump-loads") == 0 && argc == 4) {
    return RunDumpLoads(argv[2], std::wcscmp(argv[3], L"1") == 0);
  }
  if (std::wcscmp(probe, L"dump-types") == 0 && argc == 3) return RunDumpTypes(argv[2]);
  if (std::wcscmp(probe, L"dump-callbacks") == 0 && argc == 3) return RunDumpCallbacks(argv[2]);
  if (std::wcscmp(probe, L"loader-owner") == 0 && argc == 3) return RunLoaderOwner(argv[2]);
  if (std::wcscmp(probe, L"dump-in-dllmain") == 0 && argc == 4) {
    return RunDumpInDllMain(argv[2], argv[3]);
  }
  if (std::wcscmp(probe, L"dump-while-held") == 0 && argc == 5) {
    return RunDumpWhileHeld(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])));
  }
  if (std::wcscmp(probe, L"thread-leak") == 0 && argc == 4) {
    return RunThreadLeak(argv[2], _wtoi(argv[3]));
  }
  if (std::wcscmp(probe, L"park-detach") == 0 && argc == 6) {
    return RunParkDetach(argv[2], argv[3], _wtoi(argv[4]), argv[5]);
  }
  Fail("usage: probe_host <probe> ...");
}
