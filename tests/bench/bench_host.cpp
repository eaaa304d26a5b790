// The Windows side of the benchmarks: a host that loads the module by path and
// times raises under Wine, each against a floor measured in the same process
// and interleaved with it round by round, so that drift and noise hit both.
//
// usage: bench_host.exe ignored <module> <handler> <rounds> <raises per round>
//        bench_host.exe report  <module> <handler> <work dir> <rounds> <log raises> <dump raises>
//        bench_host.exe settings <module> <work dir> <rounds> <faults> <crowd faults>
//        bench_host.exe growth  <module> <work dir> <type 0 reps> <type 2 reps>
//        bench_host.exe annotations <module> <work dir> <rounds> <faults> <dumps>
//        bench_host.exe session <module> <work dir> <rounds> <dumps per round>
//
// Every figure goes to stdout as one tab-separated line per measurement:
//   ignored <round> <variant> <ns per raise>
//           (variants: armed, armed-thread with the report thread on,
//           armed-process with the report process on, empty first handler,
//           none)
//   report  <round> <variant> <ns per raise>
//           (variants: log- then module, floor or floor-guard; dump- then
//           module, module-thread with the report thread on, module-process
//           through the report process, floor, or floor-thread with the
//           floor's dump written by a thread of the host's own)
//   settings <round> <variant> <ns per fault>
//           (variants: floor, policy1, format0, format1; crowd- of each of
//           log, policy1 and dumps: two threads faulting at once)
//   growth  <symbol session: none or empty> <dump type> <threads> <heap MiB> <rep> <ns>
//           <dump bytes>
//   annotations <round> <variant> <ns per report, or per call for set->
//           (variants: record- then none, typical or widest, a caught access violation's
//           record in format 1 alone; dump- of each, a whole report of a raised code,
//           record in format 1 and dump of type 0; set- of typical and widest, one
//           SetAnnotation that replaces a value in a full table)
//   session <round> <variant> <ns per dump> <bytes per dump>
//           (in a host that opens no symbol session on its pseudo handle:
//           module, the recorder with its own session; floor-none, the host's
//           file calls and MiniDumpWriteDump through the pseudo handle, as
//           the recorder wrote each dump before it had a session of its own;
//           floor-own, the same through a handle of the host's own with an
//           empty session), and
//   arming <round> <ns to arm> <ns to disarm>
// bench_table.py turns them into ratios, medians and spreads.
#include <windows.h>
// dbghelp.h needs the types of windows.h.
#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "common/context_access.h"
#include "common/module_exports.h"
#include "common/process_counts.h"
#include "common/symbol_session.h"
#include "common/test_files.h"
#include "fault_sites.h"

namespace {

ModuleExports g_module;
const wchar_t* g_handler;  // the report process's handler

// What every C++ throw of the common Windows compiler raises, and a family of
// codes that the recorder records (no ignored code has the high byte 0xE1).
constexpr DWORD kIgnoredCode = 0xE06D7363;
constexpr DWORD kRecordedBase = 0xE1000000;
DWORD g_recordedSerial = 0;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_host: %s (error %lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  std::exit(1);
}

void LoadModule(const wchar_t* path) {
  if (const char* problem = LoadModuleExports(path, g_module)) Die(problem);
}

void Arm() {
  if (g_module.RegisterExceptionHandler() != 1) Die("RegisterExceptionHandler refused");
}
void Disarm() {
  if (g_module.UnregisterExceptionHandler() != 1) Die("UnregisterExceptionHandler refused");
}

// Armed with the report thread on: arming returns once the thread takes
// reports, and each report is then handed over to it.
void ArmWithReportThread() {
  if (g_module.SetReportThread(1) != 1) Die("SetReportThread(1) refused");
  Arm();
}
void DisarmWithReportThread() {
  Disarm();
  if (g_module.SetReportThread(0) != 1) Die("SetReportThread(0) refused");
}

// Armed with the report process on: the handler starts at the call and ends
// at the disarming.
void ArmWithReportProcess() {
  if (g_module.SetReportProcessW(g_handler) != 1) Die("SetReportProcessW refused the handler");
  Arm();
}
void DisarmWithReportProcess() {
  Disarm();
  if (g_module.SetReportProcessW(nullptr) != 1) Die("SetReportProcessW(NULL) refused");
}

// Once before the figures: arming with the report thread on makes one thread
// more, or what is timed as its figure would be the faulting thread's own.
void CheckReportThreadStarts() {
  const DWORD before = CountProcessThreads();
  ArmWithReportThread();
  const DWORD armed = CountProcessThreads();
  DisarmWithReportThread();
  if (before == 0 || armed != before + 1) Die("arming with the report thread on made no thread");
}

bool IsBenchCode(DWORD code) {
  return code == kIgnoredCode || (code & 0xFF000000u) == kRecordedBase;
}

// The fault that the host catches: a read of address 0x10 at a known
// instruction, stepped over.
bool IsBenchFault(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
         InstructionPointer(*pointers->ContextRecord) ==
             reinterpret_cast<uintptr_t>(FaultingReadInstruction);
}

// The host's own later handler: every exception of the benchmark resumes.
LONG CALLBACK ContinueHandler(EXCEPTION_POINTERS* pointers) {
  if (IsBenchFault(pointers)) {
    CONTEXT& context = *pointers->ContextRecord;
    SetInstructionPointer(context, InstructionPointer(context) + kFaultingReadLength);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return IsBenchCode(pointers->ExceptionRecord->ExceptionCode) ? EXCEPTION_CONTINUE_EXECUTION
                                                               : EXCEPTION_CONTINUE_SEARCH;
}

// Stands where the recorder would: the cost of any first handler at all.
LONG CALLBACK EmptyHandler(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// Raised the way a C++ throw raises it, but continuable (flags 0), so that
// the later handler may resume it. On x64 the throw adds a fourth argument,
// the image base that its type information is relative to.
void RaiseCode(DWORD code) {
  const ULONG_PTR arguments[4] = {0x19930520, 0, 0, 0};
  constexpr DWORD count = sizeof(void*) == 8 ? 4 : 3;
  RaiseException(code, 0, count, arguments);
}

DWORD NextRecordedCode() {
  g_recordedSerial = (g_recordedSerial + 1) & 0x00FFFFFFu;
  return kRecordedBase | g_recordedSerial;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

std::wstring Join(const std::wstring& directory, const std::wstring& name) {
  return directory + L"\\" + name;
}

// The files in `directory`: how many, and their total size. Then deletes them.
struct Taken {
  int Files = 0;
  unsigned long long Bytes = 0;
};

Taken TakeFilesIn(const std::wstring& directory) {
  Taken taken;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(Join(directory, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return taken;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ++taken.Files;
      taken.Bytes +=
          (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      DeleteFileW(Join(directory, found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return taken;
}

void MakeDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Die("cannot create a work directory");
  }
}

// --- Ignored exceptions -------------------------------------------------------

double TimeIgnoredRaises(int raises) {
  const double start = Now();
  for (int i = 0; i < raises; ++i) RaiseCode(kIgnoredCode);
  return (Now() - start) / raises;
}

int RunIgnored(int rounds, int raises) {
  // Nothing should be recorded; if something were, it goes nowhere.
  g_module.SetDumpDirectoryW(L"Z:\\nonexistent-orvanthel-bench-directory");
  AddVectoredExceptionHandler(1, ContinueHandler);
  CheckReportThreadStarts();
  enum Variant { kArmed, kEmpty, kNone, kArmedWithThread, kArmedWithProcess };
  const char* const names[] = {"armed", "empty", "none", "armed-thread", "armed-process"};
  constexpr int kVariants = 5;
  // Each round takes the four turn about in blocks, in a rotating order.
  const int block = 2000;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    double total[kVariants] = {};
    for (int done = 0, turn = round + 1; done < raises; done += block, ++turn) {
      const int count = raises - done < block ? raises - done : block;
      for (int step = 0; step < kVariants; ++step) {
        const int variant = (step + turn) % kVariants;
        void* empty = nullptr;
        if (variant == kArmed) Arm();
        if (variant == kArmedWithThread) ArmWithReportThread();
        if (variant == kArmedWithProcess) ArmWithReportProcess();
        if (variant == kEmpty) empty = AddVectoredExceptionHandler(1, EmptyHandler);
        total[variant] += TimeIgnoredRaises(count) * count;
        if (variant == kArmed) Disarm();
        if (variant == kArmedWithThread) DisarmWithReportThread();
        if (variant == kArmedWithProcess) DisarmWithReportProcess();
        if (variant == kEmpty) RemoveVectoredExceptionHandler(empty);
      }
    }
    if (round < 0) continue;
    for (int variant = 0; variant < kVariants; ++variant) {
      std::printf("ignored\t%d\t%s\t%.1f\n", round, names[variant], total[variant] / raises);
    }
  }
  return 0;
}

// --- Recorded exceptions against their floor ----------------------------------

// The host's own stand-in for the recorder: the same platform calls, with the
// record bytes and dump names prepared beforehand. With GuardEvent set it also
// resets and sets an event around them, as the recorder's report guard does for
// the threads that wait on a report: that shows what those two calls cost.
struct Floor {
  std::wstring LogPath;
  std::vector<std::wstring> DumpNames;
  size_t NextName = 0;
  std::string Record;
  DWORD DumpType = 0;
  HANDLE Process = nullptr;  // the process handle of the dumps; null: the pseudo handle
  HANDLE GuardEvent = nullptr;
  bool RecordOnly = false;  // no dump call at all, as under dump policy 1
  // The dump written by DumpThread while the faulting thread waits, as the
  // report thread writes the recorder's: what Wine charges for a dump made
  // from a thread other than the faulting one.
  bool ByThread = false;
  HANDLE DumpThread = nullptr;
  DWORD DumpThreadId = 0;
  HANDLE DumpAsked = nullptr;
  HANDLE DumpDone = nullptr;
  HANDLE DumpFile = nullptr;
  EXCEPTION_POINTERS* DumpPointers = nullptr;
  DWORD DumpFaultingThread = 0;
};

Floor g_floor;

// The floor's dump thread's own stack is left out of the dump, as the
// recorder leaves out the report thread's.
BOOL CALLBACK LeaveOutDumpThread(void*, PMINIDUMP_CALLBACK_INPUT input,
                                 PMINIDUMP_CALLBACK_OUTPUT output) {
  if ((input->CallbackType == IncludeThreadCallback &&
       input->IncludeThread.ThreadId == g_floor.DumpThreadId) ||
      (input->CallbackType == ThreadCallback && input->Thread.ThreadId == g_floor.DumpThreadId)) {
    output->ThreadWriteFlags &= ~static_cast<ULONG>(ThreadWriteStack);
  }
  return TRUE;
}

void WriteFloorDump(HANDLE dump, DWORD faultingThread, EXCEPTION_POINTERS* pointers) {
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = faultingThread;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = TRUE;
  MINIDUMP_CALLBACK_INFORMATION callback{LeaveOutDumpThread, nullptr};
  MiniDumpWriteDump(g_floor.Process != nullptr ? g_floor.Process : GetCurrentProcess(),
                    GetCurrentProcessId(), dump, static_cast<MINIDUMP_TYPE>(g_floor.DumpType),
                    &exception, nullptr, g_floor.ByThread ? &callback : nullptr);
}

DWORD WINAPI FloorDumpThread(void*) {
  for (;;) {
    WaitForSingleObject(g_floor.DumpAsked, INFINITE);
    WriteFloorDump(g_floor.DumpFile, g_floor.DumpFaultingThread, g_floor.DumpPointers);
    SetEvent(g_floor.DumpDone);
  }
}

void StartFloorDumpThread() {
  g_floor.DumpAsked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_floor.DumpDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_floor.DumpThread = CreateThread(nullptr, 256 * 1024, FloorDumpThread, nullptr,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, &g_floor.DumpThreadId);
  if (g_floor.DumpAsked == nullptr || g_floor.DumpDone == nullptr ||
      g_floor.DumpThread == nullptr) {
    Die("cannot start the floor's dump thread");
  }
}

LONG CALLBACK FloorHandler(EXCEPTION_POINTERS* pointers) {
  if ((pointers->ExceptionRecord->ExceptionCode & 0xFF000000u) != kRecordedBase &&
      !IsBenchFault(pointers)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (g_floor.GuardEvent != nullptr) ResetEvent(g_floor.GuardEvent);
  const HANDLE log = CreateFileW(g_floor.LogPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) SetFilePointer(log, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(log, g_floor.Record.data(), static_cast<DWORD>(g_floor.Record.size()), &written,
              nullptr);
    CloseHandle(log);
  }
  if (g_floor.RecordOnly) return EXCEPTION_CONTINUE_SEARCH;
  const std::wstring& name = g_floor.DumpNames[g_floor.NextName++ % g_floor.DumpNames.size()];
  const HANDLE dump = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dump != INVALID_HANDLE_VALUE) {
    if (g_floor.ByThread) {
      g_floor.DumpFile = dump;
      g_floor.DumpFaultingThread = GetCurrentThreadId();
      g_floor.DumpPointers = pointers;
      SignalObjectAndWait(g_floor.DumpAsked, g_floor.DumpDone, INFINITE, FALSE);
    } else {
      WriteFloorDump(dump, GetCurrentThreadId(), pointers);
    }
    CloseHandle(dump);
  }
  if (g_floor.GuardEvent != nullptr) SetEvent(g_floor.GuardEvent);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Names shaped like the recorder's, distinct so that CREATE_NEW never meets
// an old one.
void PrepareFloorNames(const std::wstring& directory, int count) {
  g_floor.DumpNames.clear();
  g_floor.NextName = 0;
  for (int i = 0; i < count; ++i) {
    wchar_t name[MAX_PATH];
    std::swprintf(name, MAX_PATH,
                  L"%ls\\minidump-bench_host.exe-20240101000000%03d-%lu-0x%08lX.dmp",
                  directory.c_str(), i % 1000, static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(kRecordedBase | static_cast<DWORD>(i)));
    g_floor.DumpNames.push_back(name);
  }
}

double TimeRecordedRaises(int raises) {
  const double start = Now();
  for (int i = 0; i < raises; ++i) RaiseCode(NextRecordedCode());
  return (Now() - start) / raises;
}

int RunReport(const std::wstring& work, int rounds, int logRaises, int dumpRaises) {
  // The floor's dumps through a session as fast as the recorder's own (see
  // symbol_session.h): what is compared is the rest of the report.
  if (!OpenEmptySymbolSession()) Die("cannot open the symbol session");
  MakeDirectory(work);
  const std::wstring missing = Join(work, L"missing");
  const std::wstring moduleDumps = Join(work, L"dumps-module");
  const std::wstring floorDumps = Join(work, L"dumps-floor");
  MakeDirectory(moduleDumps);
  MakeDirectory(floorDumps);
  const std::wstring moduleLog = Join(work, L"module.log");
  DeleteFileW(moduleLog.c_str());
  g_floor.LogPath = Join(work, L"floor.log");
  DeleteFileW(g_floor.LogPath.c_str());
  AddVectoredExceptionHandler(1, ContinueHandler);

  // One record by the recorder gives the floor its bytes: same length.
  g_module.SetLogFileW(moduleLog.c_str());
  g_module.SetDumpDirectoryW(missing.c_str());
  g_module.SetMiniDumpType(0);
  Arm();
  RaiseCode(NextRecordedCode());
  Disarm();
  g_floor.Record = ReadFileBytes(moduleLog);
  if (g_floor.Record.empty()) Die("the recorder wrote no record");
  CheckReportThreadStarts();

  // Each round takes the recorder and its floors in turn, in short blocks and
  // a rotating order, so that the slow drift of a loaded machine falls on all
  // alike. Only the log-only rounds time the floor with the guard's events:
  // beside a dump their cost is lost in the noise. Only the dump rounds time
  // the recorder with the report thread on (the whole report handed over),
  // and the floor with its dump written by a thread of the host's own, which
  // is then one more thread in every dump of every side.
  enum Side {
    kRecorder,
    kFloor,
    kFloorWithGuard,
    kRecorderWithThread,
    kRecorderWithProcess,
    kFloorWithThread
  };
  const char* const sideNames[] = {"module",        "floor",          "floor-guard",
                                   "module-thread", "module-process", "floor-thread"};
  constexpr int kLogSides = 3;
  constexpr int kDumpSides = 5;
  const Side logSides[kLogSides] = {kRecorder, kFloor, kFloorWithGuard};
  const Side dumpSides[kDumpSides] = {kRecorder, kRecorderWithThread, kRecorderWithProcess, kFloor,
                                      kFloorWithThread};
  StartFloorDumpThread();
  const HANDLE guardEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (guardEvent == nullptr) Die("cannot create the floor's guard event");
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (const bool dump : {false, true}) {
      const int raises = round < 0 ? 1 : (dump ? dumpRaises : logRaises);
      const int block = dump ? 1 : 20;
      const Side* const sides = dump ? dumpSides : logSides;
      const int kSides = dump ? kDumpSides : kLogSides;
      double total[6] = {};
      for (int done = 0, turn = round + 1; done < raises; done += block, ++turn) {
        const int count = raises - done < block ? raises - done : block;
        for (int step = 0; step < kSides; ++step) {
          const Side side = sides[(step + turn) % kSides];
          const bool recorder =
              side == kRecorder || side == kRecorderWithThread || side == kRecorderWithProcess;
          void* floor = nullptr;
          if (recorder) {
            g_module.SetDumpDirectoryW(dump ? moduleDumps.c_str() : missing.c_str());
            if (side == kRecorderWithThread) {
              ArmWithReportThread();
            } else if (side == kRecorderWithProcess) {
              ArmWithReportProcess();
            } else {
              Arm();
            }
          } else {
            PrepareFloorNames(dump ? floorDumps : missing, count);
            g_floor.DumpType = 0;
            g_floor.GuardEvent = side == kFloorWithGuard ? guardEvent : nullptr;
            g_floor.ByThread = side == kFloorWithThread;
            floor = AddVectoredExceptionHandler(1, FloorHandler);
          }
          total[side] += TimeRecordedRaises(count) * count;
          if (side == kRecorderWithThread) {
            DisarmWithReportThread();
          } else if (side == kRecorderWithProcess) {
            DisarmWithReportProcess();
          } else if (side == kRecorder) {
            Disarm();
          } else {
            RemoveVectoredExceptionHandler(floor);
            g_floor.ByThread = false;
          }
          // A figure is only worth its name if every raise wrote its dump.
          const int written = TakeFilesIn(moduleDumps).Files + TakeFilesIn(floorDumps).Files;
          if (written != (dump ? count : 0)) Die("a recorded raise did not write exactly one dump");
        }
      }
      if (round < 0) continue;
      const char* kind = dump ? "dump" : "log";
      for (int step = 0; step < kSides; ++step) {
        std::printf("report\t%d\t%s-%s\t%.1f\n", round, kind, sideNames[sides[step]],
                    total[sides[step]] / raises);
      }
    }
    std::fflush(stdout);
  }
  CloseHandle(guardEvent);
  return 0;
}

// --- The recorder's own symbol session against the dumps without one -----------

// A host that opens no symbol session on its pseudo handle, as most hosts:
// the recorder's dumps, through the session it opens at arming, against the
// same dumps made by the host through the pseudo handle (which has no
// session, so that Wine's dbghelp makes one for each dump) and through a
// handle of its own with an empty session. Arming and disarming, which open
// and end the recorder's session, are timed apart.
int RunSession(const std::wstring& work, int rounds, int dumps) {
  MakeDirectory(work);
  const std::wstring moduleDumps = Join(work, L"dumps-module");
  const std::wstring floorDumps = Join(work, L"dumps-floor");
  MakeDirectory(moduleDumps);
  MakeDirectory(floorDumps);
  TakeFilesIn(moduleDumps);
  TakeFilesIn(floorDumps);
  const std::wstring moduleLog = Join(work, L"session.log");
  g_floor.LogPath = Join(work, L"session-floor.log");
  DeleteFileW(moduleLog.c_str());
  DeleteFileW(g_floor.LogPath.c_str());
  AddVectoredExceptionHandler(1, ContinueHandler);
  g_module.SetLogFileW(moduleLog.c_str());
  g_module.SetDumpDirectoryW(moduleDumps.c_str());
  g_module.SetMiniDumpType(0);
  Arm();
  RaiseCode(NextRecordedCode());
  Disarm();
  g_floor.Record = ReadFileBytes(moduleLog);
  if (g_floor.Record.empty()) Die("the recorder wrote no record");
  TakeFilesIn(moduleDumps);

  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &own, 0,
                       FALSE, DUPLICATE_SAME_ACCESS) ||
      !SymInitialize(own, nullptr, FALSE)) {
    Die("cannot open the floor's own symbol session");
  }
  g_floor.GuardEvent = nullptr;
  g_floor.DumpType = 0;
  enum Variant { kModule, kFloorNone, kFloorOwn };
  const char* const names[] = {"module", "floor-none", "floor-own"};
  constexpr int kVariants = 3;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    double total[kVariants] = {};
    unsigned long long bytes[kVariants] = {};
    double armNs = 0;
    double disarmNs = 0;
    for (int done = 0, turn = round + 1; done < dumps; ++done, ++turn) {
      for (int step = 0; step < kVariants; ++step) {
        const int variant = (step + turn) % kVariants;
        void* floor = nullptr;
        if (variant == kModule) {
          const double start = Now();
          Arm();
          armNs += Now() - start;
        } else {
          PrepareFloorNames(floorDumps, 1);
          g_floor.Process = variant == kFloorOwn ? own : nullptr;
          floor = AddVectoredExceptionHandler(1, FloorHandler);
        }
        total[variant] += TimeRecordedRaises(1);
        if (variant == kModule) {
          const double start = Now();
          Disarm();
          disarmNs += Now() - start;
        } else {
          RemoveVectoredExceptionHandler(floor);
        }
        const Taken taken = variant == kModule ? TakeFilesIn(moduleDumps) : TakeFilesIn(floorDumps);
        if (taken.Files != 1) Die("a recorded raise did not write exactly one dump");
        bytes[variant] += taken.Bytes;
      }
    }
    if (round < 0) continue;
    for (int variant = 0; variant < kVariants; ++variant) {
      std::printf("session\t%d\t%s\t%.1f\t%llu\n", round, names[variant], total[variant] / dumps,
                  bytes[variant] / static_cast<unsigned long long>(dumps));
    }
    std::printf("arming\t%d\t%.1f\t%.1f\n", round, armNs / dumps, disarmNs / dumps);
    std::fflush(stdout);
  }
  g_floor.Process = nullptr;
  SymCleanup(own);
  CloseHandle(own);
  return 0;
}

// --- The report settings against their floors ------------------------------------

// One caught access violation a call, at the same instruction every time.
double TimeFaults(int faults) {
  const double start = Now();
  for (int i = 0; i < faults; ++i) FaultingRead(reinterpret_cast<const void*>(0x10));
  return (Now() - start) / faults;
}

// Two threads fault at once, each `faults` times; the mean time a fault of
// either takes, its wait for the other's report included.
struct Crowd {
  HANDLE Gate;
  int Faults;
  volatile LONG AtGate;
  double Ns[2];
};

DWORD WINAPI CrowdThread(void* parameter) {
  auto* crowd = static_cast<Crowd*>(parameter);
  const LONG slot = InterlockedIncrement(&crowd->AtGate) - 1;
  WaitForSingleObject(crowd->Gate, INFINITE);
  crowd->Ns[slot] = TimeFaults(crowd->Faults);
  return 0;
}

double TimeCrowd(int faults) {
  Crowd crowd{CreateEventW(nullptr, TRUE, FALSE, nullptr), faults, 0, {0, 0}};
  HANDLE threads[2];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, CrowdThread, &crowd, 0, nullptr);
  while (crowd.AtGate < 2) SwitchToThread();
  SetEvent(crowd.Gate);
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(crowd.Gate);
  return (crowd.Ns[0] + crowd.Ns[1]) / 2;
}

// Policy 1 against its floor (the record's file calls, and no dump call),
// the log-only recorder against its floor (the record's and the failed
// create of the dump in a missing folder), format 1 against format 0, and
// two threads faulting at once under policy 1, log only and with dumps. The
// floor's record is one of the recorder's, so both write as many bytes.
int RunSettings(const std::wstring& work, int rounds, int faults, int crowdFaults) {
  if (!OpenEmptySymbolSession()) Die("cannot open the symbol session");
  MakeDirectory(work);
  const std::wstring missing = Join(work, L"missing");
  const std::wstring dumps = Join(work, L"dumps-settings");
  MakeDirectory(dumps);
  const std::wstring moduleLog = Join(work, L"settings.log");
  g_floor.LogPath = Join(work, L"settings-floor.log");
  DeleteFileW(moduleLog.c_str());
  DeleteFileW(g_floor.LogPath.c_str());
  AddVectoredExceptionHandler(1, ContinueHandler);
  g_module.SetLogFileW(moduleLog.c_str());
  g_module.SetDumpDirectoryW(missing.c_str());
  Arm();
  FaultingRead(reinterpret_cast<const void*>(0x10));
  Disarm();
  g_floor.Record = ReadFileBytes(moduleLog);
  if (g_floor.Record.empty()) Die("the recorder wrote no record");
  g_floor.GuardEvent = nullptr;
  g_floor.DumpType = 0;

  enum Variant {
    kFloor,
    kFloorRecord,
    kPolicy1,
    kFormat0,
    kFormat1,
    kCrowdLog,
    kCrowdPolicy1,
    kCrowdDumps
  };
  const char* const names[] = {"floor",   "floor-record", "policy1",       "format0",
                               "format1", "crowd-log",    "crowd-policy1", "crowd-dumps"};
  constexpr int kVariants = 8;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    double total[kVariants] = {};
    int counted[kVariants] = {};
    const int block = 20;
    for (int done = 0, turn = round + 1; done < faults; done += block, ++turn) {
      const int count = round < 0 ? 1 : (faults - done < block ? faults - done : block);
      for (int step = 0; step < kVariants; ++step) {
        const int variant = (step + turn) % kVariants;
        // The crowd with dumps takes tens of ms a fault: it runs once a round.
        if (variant == kCrowdDumps && done != 0) continue;
        const bool crowd = variant >= kCrowdLog;
        const int n = crowd ? (variant == kCrowdDumps ? crowdFaults : count) : count;
        void* floor = nullptr;
        if (variant == kFloor || variant == kFloorRecord) {
          PrepareFloorNames(missing, n);
          g_floor.RecordOnly = variant == kFloorRecord;
          floor = AddVectoredExceptionHandler(1, FloorHandler);
        } else {
          const bool policy1 = variant == kPolicy1 || variant == kCrowdPolicy1;
          g_module.SetDumpPolicy(policy1 ? 1 : 0);
          g_module.SetRecordFormat(variant == kFormat1 ? 1 : 0);
          g_module.SetDumpDirectoryW(variant == kPolicy1 || variant == kCrowdPolicy1 ||
                                             variant == kCrowdDumps
                                         ? dumps.c_str()
                                         : missing.c_str());
          Arm();
        }
        total[variant] += (crowd ? TimeCrowd(n) : TimeFaults(n)) * n;
        counted[variant] += n;
        if (floor != nullptr) {
          RemoveVectoredExceptionHandler(floor);
          g_floor.RecordOnly = false;
        } else {
          Disarm();
        }
        // Under policy 1 and log only a caught fault writes no dump.
        const int written = TakeFilesIn(dumps).Files;
        if (variant != kCrowdDumps && written != 0) Die("a caught fault wrote a dump");
      }
      if (round < 0) break;
    }
    if (round < 0) continue;
    for (int variant = 0; variant < kVariants; ++variant) {
      if (counted[variant] == 0) continue;
      std::printf("settings\t%d\t%s\t%.1f\n", round, names[variant],
                  total[variant] / counted[variant]);
    }
    std::fflush(stdout);
  }
  g_module.SetDumpPolicy(0);
  g_module.SetRecordFormat(0);
  return 0;
}

// --- What annotations add to a report -------------------------------------------

// The tables measured: none, 64 pairs of the size a crash server's fields
// have (a 20-byte key, a 48-byte ASCII value), and 64 at their longest (a
// 64-byte key, 1,024 bytes of which the record escapes every one).
enum BenchTable { kNoAnnotations, kTypicalAnnotations, kWidestAnnotations };

std::string AnnotationKey(BenchTable table, int i) {
  char key[80];
  if (table == kTypicalAnnotations) {
    std::snprintf(key, sizeof key, "sentry[tags][key-%02d]", i);
  } else {
    std::snprintf(key, sizeof key, "widest-%02d-%054d", i, 0);
  }
  return key;
}

std::string AnnotationValue(BenchTable table, int i) {
  if (table == kTypicalAnnotations) {
    char value[64];
    std::snprintf(value, sizeof value, "value %02d of a typical field, 48 bytes long....", i);
    return value;
  }
  std::string value;
  while (value.size() < 1024) value += "\xF0\x9F\x98\x80";
  return value;
}

// Replaces whatever table is set with `table`.
void SetAnnotations(BenchTable table) {
  for (const BenchTable other : {kTypicalAnnotations, kWidestAnnotations}) {
    for (int i = 0; i < 64; ++i) {
      if (g_module.SetAnnotation(AnnotationKey(other, i).c_str(), nullptr) != 1) {
        Die("SetAnnotation refused a removal");
      }
    }
  }
  if (table == kNoAnnotations) return;
  for (int i = 0; i < 64; ++i) {
    if (g_module.SetAnnotation(AnnotationKey(table, i).c_str(),
                               AnnotationValue(table, i).c_str()) != 1) {
      Die("SetAnnotation refused a pair");
    }
  }
}

double TimeReplaces(BenchTable table, int calls) {
  const std::string key = AnnotationKey(table, 31);
  const std::string values[2] = {AnnotationValue(table, 31), AnnotationValue(table, 32)};
  const double start = Now();
  for (int i = 0; i < calls; ++i) g_module.SetAnnotation(key.c_str(), values[i & 1].c_str());
  return (Now() - start) / calls;
}

// A caught fault's record in format 1 (policy 1: no dump) and a whole report
// of a raised code (policy 0: record in format 1 and a dump of type 0), each
// with each table; every record is read back for its annotation lines, and
// each dump must have been written.
int RunAnnotations(const std::wstring& work, int rounds, int faults, int dumps) {
  if (!OpenEmptySymbolSession()) Die("cannot open the symbol session");
  MakeDirectory(work);
  const std::wstring dumpFolder = Join(work, L"dumps-annotations");
  MakeDirectory(dumpFolder);
  TakeFilesIn(dumpFolder);
  const std::wstring log = Join(work, L"annotations.log");
  AddVectoredExceptionHandler(1, ContinueHandler);
  g_module.SetLogFileW(log.c_str());
  g_module.SetDumpDirectoryW(dumpFolder.c_str());
  g_module.SetMiniDumpType(0);
  if (g_module.SetRecordFormat(1) != 1) Die("SetRecordFormat(1) refused");
  const char* const names[] = {"none", "typical", "widest"};
  // Each round takes the tables in turn, in blocks and a rotating order; the
  // log is emptied after each block, so that a run of the longest records
  // does not fill the disk.
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    double records[3] = {};
    double reports[3] = {};
    const int recordBlock = 10;
    for (int done = 0, turn = round + 1; done < faults; done += recordBlock, ++turn) {
      const int count = round < 0 ? 1 : (faults - done < recordBlock ? faults - done : recordBlock);
      for (int step = 0; step < 3; ++step) {
        const auto table = static_cast<BenchTable>((step + turn) % 3);
        SetAnnotations(table);
        g_module.SetDumpPolicy(1);
        Arm();
        records[table] += TimeFaults(count) * count;
        Disarm();
        const std::string written = ReadFileBytes(log);
        const size_t lines = [&written] {
          size_t found = 0;
          for (size_t at = written.find("\n    annotation "); at != std::string::npos;
               at = written.find("\n    annotation ", at + 1)) {
            ++found;
          }
          return found;
        }();
        if (lines != static_cast<size_t>(table == kNoAnnotations ? 0 : 64 * count)) {
          Die("a record does not carry its annotations");
        }
        DeleteFileW(log.c_str());
        if (TakeFilesIn(dumpFolder).Files != 0) Die("a caught fault under policy 1 wrote a dump");
      }
      if (round < 0) break;
    }
    for (int done = 0, turn = round + 1; done < dumps; ++done, ++turn) {
      for (int step = 0; step < 3; ++step) {
        const auto table = static_cast<BenchTable>((step + turn) % 3);
        SetAnnotations(table);
        g_module.SetDumpPolicy(0);
        Arm();
        reports[table] += TimeRecordedRaises(1);
        Disarm();
        DeleteFileW(log.c_str());
        if (TakeFilesIn(dumpFolder).Files != 1) Die("a recorded raise did not write one dump");
      }
      if (round < 0) break;
    }
    if (round < 0) continue;
    for (int table = 0; table < 3; ++table) {
      std::printf("annotations\t%d\trecord-%s\t%.1f\n", round, names[table],
                  records[table] / faults);
      std::printf("annotations\t%d\tdump-%s\t%.1f\n", round, names[table], reports[table] / dumps);
    }
    for (const BenchTable table : {kTypicalAnnotations, kWidestAnnotations}) {
      SetAnnotations(table);
      std::printf("annotations\t%d\tset-%s\t%.1f\n", round, names[table], TimeReplaces(table, 200));
    }
    std::fflush(stdout);
  }
  SetAnnotations(kNoAnnotations);
  g_module.SetDumpPolicy(0);
  g_module.SetRecordFormat(0);
  return 0;
}

// --- How a report grows with the process ---------------------------------------

DWORD WINAPI IdleThread(void* parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 0;
}

void PrintGrowth(const char* session, DWORD type, int threads, int heapMiB, int rep, double ns,
                 const Taken& taken) {
  if (taken.Files != 1) Die("a recorded raise did not write exactly one dump");
  std::printf("growth\t%s\t%lu\t%d\t%d\t%d\t%.0f\t%llu\n", session,
              static_cast<unsigned long>(type), threads, heapMiB, rep, ns, taken.Bytes);
  std::fflush(stdout);
}

double TimeOneRecordedRaise() {
  const double start = Now();
  RaiseCode(NextRecordedCode());
  return Now() - start;
}

// Dump type 2 (all memory) is slow under Wine: its dbghelp reads the memory
// in small pieces and wineserver attaches with ptrace for each one, about
// 80 ms a MiB; so the runs of each dump type are counted separately.
int RunGrowth(const std::wstring& work, int normalReps, int fullReps) {
  MakeDirectory(work);
  const std::wstring dumps = Join(work, L"dumps-growth");
  MakeDirectory(dumps);
  TakeFilesIn(dumps);
  AddVectoredExceptionHandler(1, ContinueHandler);
  g_module.SetLogFileW(Join(work, L"growth.log").c_str());
  g_module.SetDumpDirectoryW(dumps.c_str());
  Arm();
  g_module.SetMiniDumpType(0);
  RaiseCode(NextRecordedCode());  // warms up the dump path
  TakeFilesIn(dumps);
  // First as a host meets it that opens no symbol session of its own (the
  // recorder's dumps go through its own all the same), then with one.
  for (int rep = 0; rep < normalReps; ++rep) {
    const double ns = TimeOneRecordedRaise();
    PrintGrowth("none", 0, 1, 0, rep, ns, TakeFilesIn(dumps));
  }
  if (!OpenEmptySymbolSession()) Die("cannot open the symbol session");
  RaiseCode(NextRecordedCode());
  TakeFilesIn(dumps);

  struct Shape {
    int Threads;
    int HeapMiB;
  };
  const Shape shapes[] = {{1, 0}, {16, 0}, {64, 0}, {256, 0}, {1, 64}, {1, 256}};
  for (const Shape& shape : shapes) {
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 1; i < shape.Threads; ++i) {
      const HANDLE thread = CreateThread(nullptr, 64 * 1024, IdleThread, release,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (thread == nullptr) Die("cannot create a thread");
      threads.push_back(thread);
    }
    // Touched heap: every page written, in blocks the heap takes from the
    // system directly.
    std::vector<char*> blocks;
    for (int mib = 0; mib < shape.HeapMiB; mib += 16) {
      auto* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 16u << 20));
      if (block == nullptr) Die("cannot allocate the heap");
      for (size_t offset = 0; offset < (16u << 20); offset += 4096) block[offset] = 1;
      blocks.push_back(block);
    }
    Sleep(50);  // let the new threads reach their wait
    for (int rep = 0; rep < normalReps || rep < fullReps; ++rep) {
      for (DWORD type : {DWORD{0}, DWORD{2}}) {
        if (rep >= (type == 0 ? normalReps : fullReps)) continue;
        g_module.SetMiniDumpType(type);
        const double ns = TimeOneRecordedRaise();
        PrintGrowth("empty", type, shape.Threads, shape.HeapMiB, rep, ns, TakeFilesIn(dumps));
      }
    }
    for (char* block : blocks) HeapFree(GetProcessHeap(), 0, block);
    SetEvent(release);
    for (HANDLE thread : threads) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    CloseHandle(release);
  }
  Disarm();
  return 0;
}

int Number(const wchar_t* text) { return static_cast<int>(std::wcstol(text, nullptr, 10)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"ignored" && argc == 6) {
    LoadModule(argv[2]);
    g_handler = argv[3];
    return RunIgnored(Number(argv[4]), Number(argv[5]));
  }
  if (mode == L"report" && argc == 8) {
    LoadModule(argv[2]);
    g_handler = argv[3];
    return RunReport(argv[4], Number(argv[5]), Number(argv[6]), Number(argv[7]));
  }
  if (mode == L"settings" && argc == 7) {
    LoadModule(argv[2]);
    return RunSettings(argv[3], Number(argv[4]), Number(argv[5]), Number(argv[6]));
  }
  if (mode == L"session" && argc == 6) {
    LoadModule(argv[2]);
    return RunSession(argv[3], Number(argv[4]), Number(argv[5]));
  }
  if (mode == L"growth" && argc == 6) {
    LoadModule(argv[2]);
    return RunGrowth(argv[3], Number(argv[4]), Number(argv[5]));
  }
  if (mode == L"annotations" && argc == 7) {
    LoadModule(argv[2]);
    return RunAnnotations(argv[3], Number(argv[4]), Number(argv[5]), Number(argv[6]));
  }
  std::fprintf(stderr,
               "usage: bench_host ignored <module> <handler> <rounds> <raises>\n"
               "       bench_host report <module> <handler> <work> <rounds> <log raises> "
               "<dump raises>\n"
               "       bench_host settings <module> <work> <rounds> <faults> <crowd faults>\n"
               "       bench_host growth <module> <work> <type 0 reps> <type 2 reps>\n"
               "       bench_host annotations <module> <work> <rounds> <faults> <dumps>\n"
               "       bench_host session <module> <work> <rounds> <dumps>\n");
  return 2;
}
