// Threads that arm (or disarm) the module at the same moment, round after
// round. Of each burst of calls exactly one must win, and the process must
// then hold exactly one handler of the module: one record per raise while
// armed, none once disarmed, and none left behind after the module is
// unloaded. A doubled registration shows as two winners and two records per
// raise; a lost handle as a record after disarming, or as a crash into the
// unloaded module.
//
// usage: arm_race_host.exe <module path> <work directory>
//
// Self-checking: exits 0 when every round passed, 1 with a message otherwise.
// The dump directory does not exist, so no dump slows a round down.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/module_exports.h"
#include "common/test_files.h"
#include "host_failures.h"

namespace {

using ArmFn = int(WINAPI*)();

constexpr int kRounds = 200;
constexpr LONG kThreads = 8;
constexpr DWORD kBurstTimeoutMs = 120000;  // hang detection only

// Recorded (on no ignore list), and continued by the host's own handler.
constexpr DWORD kRaceCode = 0xE0A70001;
const char kRecordLine[] = "  code=e0a70001\r\n";

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "arm_race_host: %s (error %lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  std::fflush(stderr);
  ExitProcess(1);
}

// Registered before the module arms, so it runs after the module's handler:
// seeing every raise here shows that the module let each one go on.
volatile LONG g_hostSeen = 0;

LONG CALLBACK ContinueRaceCode(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != kRaceCode) return EXCEPTION_CONTINUE_SEARCH;
  InterlockedIncrement(&g_hostSeen);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The records of kRaceCode in the log; a missing log holds none.
int CountRecords(const std::wstring& log) {
  const std::string text = ReadFileBytes(log);
  int count = 0;
  for (size_t at = text.find(kRecordLine); at != std::string::npos;
       at = text.find(kRecordLine, at + 1)) {
    ++count;
  }
  return count;
}

// --- One burst: kThreads threads call the same export at once ---------------

struct Burst {
  ArmFn call;
  HANDLE gate;  // manual-reset event
  volatile LONG atGate;
  volatile LONG released;
  volatile LONG wins;
};

DWORD WINAPI Racer(void* parameter) {
  auto* burst = static_cast<Burst*>(parameter);
  InterlockedIncrement(&burst->atGate);
  WaitForSingleObject(burst->gate, INFINITE);
  // The event wakes the threads one after another; lining them up once more
  // lets the calls overlap as closely as the machine's cores allow.
  InterlockedIncrement(&burst->released);
  while (burst->released < kThreads) SwitchToThread();
  if (burst->call() == 1) InterlockedIncrement(&burst->wins);
  return 0;
}

// How many of the burst's calls returned 1.
LONG RunBurst(ArmFn call, HANDLE gate) {
  Burst burst{call, gate, 0, 0, 0};
  ResetEvent(gate);
  HANDLE threads[kThreads];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, Racer, &burst, 0, nullptr);
    if (thread == nullptr) Die("cannot create a racing thread");
  }
  while (burst.atGate < kThreads) SwitchToThread();
  SetEvent(gate);
  if (WaitForMultipleObjects(kThreads, threads, TRUE, kBurstTimeoutMs) != WAIT_OBJECT_0) {
    Die("a burst did not finish in two minutes");
  }
  for (HANDLE thread : threads) CloseHandle(thread);
  return burst.wins;
}

// One raise of kRaceCode; checks the records it added and that the host's
// handler saw it.
void RaiseAndExpect(const std::wstring& log, int& records, int added, const char* when, int round) {
  const LONG seenBefore = g_hostSeen;
  RaiseException(kRaceCode, 0, 0, nullptr);
  if (g_hostSeen != seenBefore + 1)
    Fail("round %d, %s: the host's handler missed the raise", round, when);
  const int now = CountRecords(log);
  if (now - records != added) {
    Fail("round %d, %s: one raise added %d records, expected %d", round, when, now - records,
         added);
  }
  records = now;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: arm_race_host.exe <module path> <work directory>\n");
    return 2;
  }
  const ULONGLONG started = GetTickCount64();
  const std::wstring work = argv[2];
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring log = work + L"\\arm-race.log";
  const std::wstring noDumps = work + L"\\no-such-directory";
  DeleteFileW(log.c_str());
  RemoveDirectoryW(noDumps.c_str());
  if (GetFileAttributesW(noDumps.c_str()) != INVALID_FILE_ATTRIBUTES) {
    Die("the dump directory must not exist");
  }

  AddVectoredExceptionHandler(0, ContinueRaceCode);
  ModuleExports exports;
  if (const char* problem = LoadModuleExports(argv[1], exports)) Die(problem);
  const ArmFn Register = exports.RegisterExceptionHandler;
  const ArmFn Unregister = exports.UnregisterExceptionHandler;
  exports.SetLogFileW(log.c_str());
  exports.SetDumpDirectoryW(noDumps.c_str());

  const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gate == nullptr) Die("cannot create the gate event");

  int records = CountRecords(log);
  if (records != 0) Fail("a fresh log holds %d records", records);

  int round = 0;
  for (; round < kRounds && g_failures == 0; ++round) {
    LONG wins = RunBurst(Register, gate);
    if (wins != 1)
      Fail("round %d: %ld of %ld RegisterExceptionHandler calls returned 1", round, wins, kThreads);
    RaiseAndExpect(log, records, 1, "armed", round);

    wins = RunBurst(Unregister, gate);
    if (wins != 1)
      Fail("round %d: %ld of %ld UnregisterExceptionHandler calls returned 1", round, wins,
           kThreads);
    RaiseAndExpect(log, records, 0, "disarmed", round);
  }
  if (g_failures != 0) return 1;

  // Unloaded while armed by one last burst: detach must remove the one
  // handler, so a raise reaches the host's handler and nothing is written
  // (a handler left behind would run code that is no longer mapped).
  const LONG wins = RunBurst(Register, gate);
  if (wins != 1)
    Fail("last burst: %ld of %ld RegisterExceptionHandler calls returned 1", wins, kThreads);
  if (!FreeLibrary(exports.Module)) Die("cannot unload the module");
  std::fprintf(stderr, "arm_race_host: raising after unload\n");
  std::fflush(stderr);
  RaiseAndExpect(log, records, 0, "unloaded", round);
  CloseHandle(gate);

  if (g_failures != 0) return 1;
  std::printf("arm race: %d rounds of %ld threads passed in %llu ms\n", kRounds, kThreads,
              static_cast<unsigned long long>(GetTickCount64() - started));
  return 0;
}
