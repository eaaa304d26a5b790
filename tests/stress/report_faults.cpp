// Faults that meet a report: an exception on another thread while a report
// is being written, and an access violation inside a setter.
#include <cstdio>
#include <cwchar>

#include "scenarios.h"
#include "stress_support.h"

namespace {

// --- An exception while a report is in progress -----------------------------

// A report of thread 0's sequence `attempt`; another raise meets it.
constexpr int kAttempts = 20;

volatile DWORD SlowReportCode;
volatile LONG SlowReportDone;

void NoteSlowReportDone(DWORD code) {
  if (code == SlowReportCode) InterlockedExchange(&SlowReportDone, 1);
}

DWORD WINAPI RaiseSlowReport(void*) {
  RaiseHostException(SlowReportCode);
  return 0;
}

// The dump matching `pattern` exists and nobody has it open for writing.
bool DumpWrittenAndClosed(const wchar_t* directory, const wchar_t* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  wchar_t path[MAX_PATH];
  JoinPath(path, directory, found.cFileName);
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void CodePattern(wchar_t* out, const wchar_t* dumps, DWORD code) {
  wchar_t name[32];
  _snwprintf(name, 32, L"*-0x%08lX.dmp", code);
  JoinPath(out, dumps, name);
}

// --- A fault inside a setter --------------------------------------------------

enum class Setting { Log, Dumps };
enum class Pointer { NoAccessPage, RunsIntoNoAccessPage };

struct SetterCase {
  const char* Name;
  Setting Which;
  bool Ansi;
  Pointer Kind;
};

// Every setter that takes a string, each with a pointer that faults on its
// first read and one whose string runs into the no-access page.
constexpr SetterCase kSetterCases[] = {
    {"SetLogFileW-page", Setting::Log, false, Pointer::NoAccessPage},
    {"SetLogFileW-runs-in", Setting::Log, false, Pointer::RunsIntoNoAccessPage},
    {"SetDumpDirectoryW-page", Setting::Dumps, false, Pointer::NoAccessPage},
    {"SetDumpDirectoryW-runs-in", Setting::Dumps, false, Pointer::RunsIntoNoAccessPage},
    {"SetLogFileA-page", Setting::Log, true, Pointer::NoAccessPage},
    {"SetLogFileA-runs-in", Setting::Log, true, Pointer::RunsIntoNoAccessPage},
    {"SetDumpDirectoryA-page", Setting::Dumps, true, Pointer::NoAccessPage},
    {"SetDumpDirectoryA-runs-in", Setting::Dumps, true, Pointer::RunsIntoNoAccessPage},
};

struct FaultingCall {
  const Recorder* Module;
  const SetterCase* Case;
  const void* Argument;
};

DWORD WINAPI CallSetter(void* argument) {
  const FaultingCall& call = *static_cast<FaultingCall*>(argument);
  const Recorder& m = *call.Module;
  const auto* wide = static_cast<const wchar_t*>(call.Argument);
  const auto* ansi = static_cast<const char*>(call.Argument);
  if (call.Case->Which == Setting::Log) {
    call.Case->Ansi ? m.SetLogFileA(ansi) : m.SetLogFileW(wide);
  } else {
    call.Case->Ansi ? m.SetDumpDirectoryA(ansi) : m.SetDumpDirectoryW(wide);
  }
  return 0;
}

struct SetterProbe {
  const Recorder* Module;
  const wchar_t* Log;
  const wchar_t* Dumps;
  DWORD Code;
};

DWORD WINAPI SetBoth(void* argument) {
  const SetterProbe& probe = *static_cast<SetterProbe*>(argument);
  probe.Module->SetLogFileW(probe.Log);
  probe.Module->SetDumpDirectoryW(probe.Dumps);
  return 0;
}

DWORD WINAPI RaiseProbeCode(void* argument) {
  RaiseHostException(static_cast<SetterProbe*>(argument)->Code);
  return 0;
}

// Heap blocks the size of a released setting, filled with another path of
// the same length: should the recorder keep a released string, it would
// likely read one of these and write where the driver looks for strays.
constexpr int kPoisonBlocks = 64;
struct Poison {
  void* Blocks[kPoisonBlocks];
};

void FillPoison(Poison& poison, const wchar_t* path) {
  const size_t bytes = (std::wcslen(path) + 1) * sizeof(wchar_t);
  for (void*& block : poison.Blocks) {
    block = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (block == nullptr) Fail("HeapAlloc");
    std::wmemcpy(static_cast<wchar_t*>(block), path, bytes / sizeof(wchar_t));
  }
}

void FreePoison(Poison& poison) {
  for (void* block : poison.Blocks) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace

// inflight <module> <work dir>
int RunFaultDuringReport(int argc, wchar_t** argv) {
  if (argc != 4) Fail("usage: inflight <module> <work>");
  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  JoinPath(log, argv[3], L"log.txt");
  JoinPath(dumps, argv[3], L"dumps");

  OpenSymbolSession();
  InstallHostHandler();
  Recorder m;
  if (!LoadRecorder(argv[2], m)) Fail("loading the module");
  m.SetLogFileW(log);
  m.SetDumpDirectoryW(dumps);
  if (m.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  RaiseHostException(kProbeCodeBase);
  const DWORD handles = CountOpenHandles();

  // Each attempt starts a report and, once its dump file exists, raises on
  // this thread. That raise must come back only after the report ended,
  // unrecorded. A raise that reached the recorder after the report had
  // already ended is recorded itself and proves nothing: then try again.
  OnHostException = NoteSlowReportDone;
  int waited = -1;
  int late = 0;
  for (int attempt = 0; attempt < kAttempts && waited < 0; ++attempt) {
    const auto sequence = static_cast<uint32_t>(attempt);
    wchar_t slowPattern[MAX_PATH], duringPattern[MAX_PATH];
    SlowReportCode = WorkerCode(0, sequence);
    CodePattern(slowPattern, dumps, SlowReportCode);
    CodePattern(duringPattern, dumps, WorkerCode(1, sequence));
    SlowReportDone = 0;
    HANDLE slow = CreateThread(nullptr, 0, RaiseSlowReport, nullptr, 0, nullptr);
    if (slow == nullptr) Fail("CreateThread");
    // The dump file exists only once the report holds the guard and has
    // written its record.
    const ULONGLONG deadline = GetTickCount64() + kHangTimeoutMs;
    while (!FileMatching(slowPattern) && SlowReportDone == 0) {
      if (GetTickCount64() > deadline) Fail("the report's dump file never appeared");
      Sleep(1);
    }
    RaiseHostException(WorkerCode(1, sequence));
    const bool ended = DumpWrittenAndClosed(dumps, slowPattern);
    const bool recorded = FileMatching(duringPattern);
    if (WaitForSingleObject(slow, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("the report hung");
    CloseHandle(slow);
    if (recorded) {
      ++late;
      continue;
    }
    if (!ended) Fail("a raise on another thread came back while the report was being written");
    waited = attempt;
  }
  OnHostException = nullptr;
  std::printf("figure waited_attempt=%d late=%d\n", waited, late);
  if (waited < 0) Fail("no raise met a report in progress");

  if (!CheckLocksAndHandles(m, handles, kProbeCodeBase + 1, log, dumps)) return 1;
  std::printf("pid %lu\n", GetCurrentProcessId());
  return 0;
}

// setterfault <module> <work dir>; run with the current directory <work>\cwd.
int RunFaultInSetter(int argc, wchar_t** argv) {
  if (argc != 4) Fail("usage: setterfault <module> <work>");
  const wchar_t* work = argv[3];
  wchar_t closingLog[MAX_PATH], closingDumps[MAX_PATH];
  JoinPath(closingLog, work, L"closing.txt");
  JoinPath(closingDumps, work, L"closing-dumps");

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  auto* pages =
      static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD previous = 0;
  if (pages == nullptr || !VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous)) {
    Fail("setting up the no-access page");
  }
  char* const noAccess = pages + page;
  // 16 bytes of 'a' with no NUL before the no-access page: 8 UTF-16 units
  // or 16 ANSI characters.
  char* const runsIn = noAccess - 16;
  for (int i = 0; i < 16; i += 2) {
    runsIn[i] = 'a';
    runsIn[i + 1] = 'a';
  }
  std::printf("noaccess 0x%llX\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(noAccess)));

  OpenSymbolSession();
  InstallHostHandler();
  Recorder m;
  if (!LoadRecorder(argv[2], m)) Fail("loading the module");
  m.SetLogFileW(closingLog);
  m.SetDumpDirectoryW(closingDumps);
  if (m.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  RaiseHostException(kProbeCodeBase);
  const DWORD handles = CountOpenHandles();

  int index = 0;
  for (const SetterCase& c : kSetterCases) {
    // Paths and their poison twins have equal lengths.
    wchar_t before[MAX_PATH], after[MAX_PATH], dumps[MAX_PATH], poisonLog[MAX_PATH],
        poisonDumps[MAX_PATH], name[32];
    _snwprintf(name, 32, L"log-%d.txt", index);
    JoinPath(before, work, name);
    _snwprintf(name, 32, L"psn-%d.txt", index);
    JoinPath(poisonLog, work, name);
    _snwprintf(name, 32, L"after-%d.txt", index);
    JoinPath(after, work, name);
    _snwprintf(name, 32, L"dumps-%d", index);
    JoinPath(dumps, work, name);
    _snwprintf(name, 32, L"poisn-%d", index);
    JoinPath(poisonDumps, work, name);

    m.SetLogFileW(before);
    m.SetDumpDirectoryW(dumps);

    FaultingCall call{&m, &c, c.Kind == Pointer::NoAccessPage ? noAccess : runsIn};
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, CallSetter, &call, CREATE_SUSPENDED, &threadId);
    if (thread == nullptr) Fail("CreateThread");
    SetFaultingThread(threadId);
    ResumeThread(thread);
    if (WaitForSingleObject(thread, kHangTimeoutMs) != WAIT_OBJECT_0) {
      Fail("the faulting setter's thread hung");
    }
    DWORD exitCode = 0;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    SetFaultingThread(0);
    const bool faulted = exitCode == kFaultedThreadExitCode;
    std::printf("case %d %s faulted=%d tid=%lu\n", index, c.Name, faulted ? 1 : 0, threadId);
    // A UTF-16 setter must read its argument; it cannot know the pointer is bad.
    if (!c.Ansi && !faulted) Fail("a UTF-16 setter returned without reading its argument");

    Poison poisonedLogs, poisonedDumps;
    FillPoison(poisonedLogs, poisonLog);
    FillPoison(poisonedDumps, poisonDumps);
    const DWORD code = kProbeCodeBase | (static_cast<DWORD>(index + 1) << 8);
    SetterProbe first{&m, after, dumps, code | 1};
    SetterProbe second{&m, after, dumps, code | 2};
    if (!RunOnThread(RaiseProbeCode, &first)) Fail("a report after the fault hung");
    if (!RunOnThread(SetBoth, &first)) Fail("a setter after the fault hung");
    if (!RunOnThread(RaiseProbeCode, &second)) Fail("a report after the setter hung");
    FreePoison(poisonedLogs);
    FreePoison(poisonedDumps);
    ++index;
  }

  if (!CheckLocksAndHandles(m, handles, kProbeCodeBase + 0xFF01, closingLog, closingDumps)) {
    return 1;
  }
  std::printf("pid %lu\n", GetCurrentProcessId());
  return 0;
}
