// Many threads raise recorded exceptions at once while two more threads keep
// changing the settings. The host checks that the run ends and that every
// exception went on to its own handler; the driver checks the logs and dumps.
#include <cstdio>
#include <cwchar>

#include "scenarios.h"
#include "stress_support.h"

namespace {

constexpr int kMaxThreads = 255;
constexpr int kSettings = 3;
// Cheap dump types only, so that the run stays short.
constexpr DWORD kDumpTypes[kSettings] = {0, 4 /* MiniDumpWithHandleData */,
                                         0x20 /* MiniDumpWithUnloadedModules */};

// How the raising threads pace themselves after the common start.
//   rounds: all threads raise once, released together by an event, and the
//           next round starts when every thread is back: each round they all
//           meet the report guard at the same moment.
//   none:   each raises as fast as it can; the first report's winner tends
//           to be alone at the end, so this records few threads.
//   <ms>:   each sleeps that long after every raise, spreading the reports
//           over the run and among the threads.
enum class Pace { Rounds, None, Sleep };

struct Crowd {
  Recorder Module;
  HANDLE Start;
  int Threads;
  int Raises;
  Pace Pacing;
  DWORD PauseMs;
  bool Rotate;
  wchar_t Logs[kSettings][MAX_PATH];
  wchar_t Dumps[kSettings][MAX_PATH];
  DWORD ThreadIds[kMaxThreads];
  volatile LONG Raised;
  volatile LONG StopSetters;
  volatile LONG SetterRounds[2];
  // Rounds: round r opens Gates[r % 2]; the last thread back sets RoundDone.
  HANDLE Gates[2];
  HANDLE RoundDone;
  volatile LONG Finished;
};
Crowd crowd;

struct Worker {
  int Index;
};
Worker workers[kMaxThreads];

DWORD WINAPI RaiseMany(void* argument) {
  const int index = static_cast<Worker*>(argument)->Index;
  crowd.ThreadIds[index] = GetCurrentThreadId();
  if (WaitForSingleObject(crowd.Start, kHangTimeoutMs) != WAIT_OBJECT_0) return 2;
  for (int sequence = 0; sequence < crowd.Raises; ++sequence) {
    if (crowd.Pacing == Pace::Rounds &&
        WaitForSingleObject(crowd.Gates[sequence % 2], kHangTimeoutMs) != WAIT_OBJECT_0) {
      return 3;
    }
    RaiseHostException(WorkerCode(static_cast<uint32_t>(index), static_cast<uint32_t>(sequence)));
    InterlockedIncrement(&crowd.Raised);
    if (crowd.Pacing == Pace::Rounds) {
      if (InterlockedIncrement(&crowd.Finished) % crowd.Threads == 0) SetEvent(crowd.RoundDone);
    } else if (crowd.Pacing == Pace::Sleep) {
      Sleep(crowd.PauseMs);
    }
  }
  return 0;
}

// Opens the rounds one by one. Round r - 1 is over, so every thread has
// passed its gate, which can be closed again for round r + 1.
void RunRounds() {
  for (int round = 0; round < crowd.Raises; ++round) {
    ResetEvent(crowd.Gates[(round + 1) % 2]);
    SetEvent(crowd.Gates[round % 2]);
    if (WaitForSingleObject(crowd.RoundDone, kHangTimeoutMs) != WAIT_OBJECT_0) {
      Fail("a round never ended");
    }
  }
}

// Two setters in opposite orders and phases, so that each lock meets both a
// writer and the other setter.
DWORD WINAPI ChangeSettings(void* argument) {
  const int which = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  const Recorder& m = crowd.Module;
  WaitForSingleObject(crowd.Start, kHangTimeoutMs);
  for (int round = which; crowd.StopSetters == 0; ++round) {
    const int log = crowd.Rotate ? round % kSettings : 0;
    const int dumps = crowd.Rotate ? (round / 2) % kSettings : 0;
    const DWORD type = kDumpTypes[(round / 3) % kSettings];
    if (which == 0) {
      m.SetLogFileW(crowd.Logs[log]);
      m.SetDumpDirectoryW(crowd.Dumps[dumps]);
      m.SetMiniDumpType(type);
    } else {
      m.SetMiniDumpType(type);
      m.SetDumpDirectoryW(crowd.Dumps[dumps]);
      m.SetLogFileW(crowd.Logs[log]);
    }
    InterlockedIncrement(&crowd.SetterRounds[which]);
    Sleep(1);
  }
  return 0;
}

bool WaitBounded(HANDLE thread) {
  return WaitForSingleObject(thread, kHangTimeoutMs) == WAIT_OBJECT_0;
}

}  // namespace

// crowd <module> <work dir> <threads> <raises> <rounds|none|pause ms> <rotate|fixed>
int RunConcurrentCrashes(int argc, wchar_t** argv) {
  if (argc != 8)
    Fail("usage: crowd <module> <work> <threads> <raises> <rounds|none|pause ms> <rotate|fixed>");
  const int threads = _wtoi(argv[4]);
  crowd.Threads = threads;
  crowd.Raises = _wtoi(argv[5]);
  crowd.Pacing = std::wcscmp(argv[6], L"rounds") == 0 ? Pace::Rounds
                 : std::wcscmp(argv[6], L"none") == 0 ? Pace::None
                                                      : Pace::Sleep;
  crowd.PauseMs = static_cast<DWORD>(_wtoi(argv[6]));
  crowd.Rotate = std::wcscmp(argv[7], L"rotate") == 0;
  if (threads < 1 || threads > kMaxThreads || crowd.Raises < 1 || crowd.Raises > 0xFFFF) {
    Fail("thread or raise count out of range");
  }
  for (int i = 0; i < kSettings; ++i) {
    wchar_t name[32];
    _snwprintf(name, 32, L"log-%d.txt", i);
    JoinPath(crowd.Logs[i], argv[3], name);
    _snwprintf(name, 32, L"dumps-%d", i);
    JoinPath(crowd.Dumps[i], argv[3], name);
  }

  OpenSymbolSession();
  InstallHostHandler();
  Recorder& m = crowd.Module;
  if (!LoadRecorder(argv[2], m)) Fail("loading the module");
  m.SetLogFileW(crowd.Logs[0]);
  m.SetDumpDirectoryW(crowd.Dumps[0]);
  m.SetMiniDumpType(0);
  if (m.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  // One report first, so that the platform's one-time setup of dumps is not
  // taken for a leak.
  RaiseHostException(kProbeCodeBase);
  const DWORD handles = CountOpenHandles();
  const LONG resumedBefore = HostExceptionsResumed();

  crowd.Start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE& gate : crowd.Gates) gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  crowd.RoundDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE raisers[kMaxThreads];
  for (int i = 0; i < threads; ++i) {
    workers[i].Index = i;
    raisers[i] = CreateThread(nullptr, 0, RaiseMany, &workers[i], 0, nullptr);
    if (raisers[i] == nullptr) Fail("CreateThread");
  }
  HANDLE setters[2];
  for (int i = 0; i < 2; ++i) {
    setters[i] =
        CreateThread(nullptr, 0, ChangeSettings, reinterpret_cast<void*>(intptr_t{i}), 0, nullptr);
    if (setters[i] == nullptr) Fail("CreateThread");
  }
  const ULONGLONG started = GetTickCount64();
  SetEvent(crowd.Start);
  if (crowd.Pacing == Pace::Rounds) RunRounds();
  for (int i = 0; i < threads; ++i) {
    if (!WaitBounded(raisers[i])) Fail("a raising thread hung");
    DWORD exitCode = 1;
    GetExitCodeThread(raisers[i], &exitCode);
    if (exitCode != 0) Fail("a raising thread was not released");
    CloseHandle(raisers[i]);
  }
  InterlockedExchange(&crowd.StopSetters, 1);
  for (int i = 0; i < 2; ++i) {
    if (!WaitBounded(setters[i])) Fail("a setter thread hung");
    CloseHandle(setters[i]);
  }
  const ULONGLONG elapsed = GetTickCount64() - started;
  CloseHandle(crowd.Start);
  for (HANDLE gate : crowd.Gates) CloseHandle(gate);
  CloseHandle(crowd.RoundDone);

  for (int i = 0; i < threads; ++i) std::printf("thread %d %lu\n", i, crowd.ThreadIds[i]);
  const LONG resumed = HostExceptionsResumed() - resumedBefore;
  std::printf("figure raised=%ld resumed_by_host=%ld setter_rounds=%ld+%ld run_ms=%llu\n",
              crowd.Raised, resumed, crowd.SetterRounds[0], crowd.SetterRounds[1], elapsed);
  // The recorder never handles an exception: each one reached the host.
  if (crowd.Raised != threads * crowd.Raises || resumed != crowd.Raised) {
    Fail("an exception did not reach the host's handler");
  }
  if (!CheckLocksAndHandles(m, handles, kProbeCodeBase + 1, crowd.Logs[0], crowd.Dumps[0])) {
    return 1;
  }
  std::printf("pid %lu\n", GetCurrentProcessId());
  return 0;
}
