/*
 * Lets a scenario raise exceptions on its own threads, survive them and then measure what they
 * left behind. A raised code travels down the vectored chain to HostHandler, which counts it and
 * resumes the raising thread, so the handler must be installed before the first raise.
 * CheckLocksAndHandles closes a scenario by running setters and one more report on fresh threads,
 * where a lock still held shows as a timed-out wait. It then compares the handle count with a
 * baseline the caller took earlier. Fail ends the process from wherever it is called.
 */
#include "stress_support.h"

#include <dbghelp.h>
#include <psapi.h>

#include <cstdio>

#include "common/context_access.h"
#include "common/handle_probe.h"
#include "common/symbol_session.h"

namespace {

// Never reset, so a caller takes the difference of two readings. A redirected access violation is
// not counted.
volatile LONG Resumed;
// Zero means no thread is expected to fault.
volatile DWORD FaultingThread;

// Where a faulted thread goes instead of back to the faulting instruction.
// It holds no lock of the host, so ending it here is safe.
void WINAPI EndFaultedThread() { ExitThread(kFaultedThreadExitCode); }

// The top byte alone decides: 0xE1010005 (thread 1, sequence 5) masks to 0xE1000000 and matches
// the worker base.
bool IsHostCode(DWORD code) {
  const DWORD family = code & 0xFF000000;
  return family == kWorkerCodeBase || family == kProbeCodeBase || family == kCycleCodeBase;
}

LONG CALLBACK HostHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_ACCESS_VIOLATION && FaultingThread != 0 &&
      GetCurrentThreadId() == FaultingThread) {
    // Disarmed before the redirect, so one call of SetFaultingThread covers one fault; a later
    // access violation continues the search.
    FaultingThread = 0;
    ContinueInFunction(*pointers->ContextRecord, &EndFaultedThread);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (!IsHostCode(code)) return EXCEPTION_CONTINUE_SEARCH;
  InterlockedIncrement(&Resumed);
  // Runs on the raising thread while its exception is still being dispatched, before
  // RaiseException returns.
  if (OnHostException != nullptr) OnHostException(code);
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct Probe {
  const Recorder* Module;
  DWORD Code;
  const wchar_t* Log;
  const wchar_t* Dumps;
};

DWORD WINAPI RaiseProbe(void* argument) {
  RaiseHostException(static_cast<Probe*>(argument)->Code);
  return 0;
}

DWORD WINAPI SetAll(void* argument) {
  const Probe& probe = *static_cast<Probe*>(argument);
  probe.Module->SetLogFileW(probe.Log);
  probe.Module->SetDumpDirectoryW(probe.Dumps);
  probe.Module->SetMiniDumpType(0);
  return 0;
}

// Filled before the watchdog thread starts, so that thread needs no lock to read it.
wchar_t HangDumpPath[MAX_PATH];

DWORD WINAPI Watchdog(void*) {
  Sleep(kWatchdogMs);
  std::printf("FAIL watchdog: the scenario did not end in %lu s; writing a dump of its threads\n",
              kWatchdogMs / 1000);
  HANDLE file = CreateFileW(HangDumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr,
                      nullptr, nullptr);
    CloseHandle(file);
  }
  // Unlike ExitProcess, this runs no DLL detach code, which could block on a lock that a hung
  // thread holds.
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

}  // namespace

void (*volatile OnHostException)(DWORD code);

void StartWatchdog(const wchar_t* workDirectory) {
  wchar_t name[32];
  _snwprintf(name, 32, L"hang-%lu.dmp", GetCurrentProcessId());
  JoinPath(HangDumpPath, workDirectory, name);
  HANDLE thread = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  if (thread == nullptr) Fail("CreateThread");
  CloseHandle(thread);
}

bool LoadRecorder(const wchar_t* path, Recorder& recorder) {
  const char* const problem = LoadModuleExports(path, recorder);
  if (problem != nullptr) std::printf("note: %s\n", problem);
  return problem == nullptr;
}

// Zero flags make the exception continuable; without that, the handler could not resume the
// thread.
void RaiseHostException(DWORD code) { RaiseException(code, 0, 0, nullptr); }

void InstallHostHandler() { AddVectoredExceptionHandler(0, HostHandler); }

void SetFaultingThread(DWORD threadId) { FaultingThread = threadId; }

LONG HostExceptionsResumed() { return Resumed; }

bool RunOnThread(LPTHREAD_START_ROUTINE body, void* argument, DWORD* exitCode) {
  HANDLE thread = CreateThread(nullptr, 0, body, argument, 0, nullptr);
  if (thread == nullptr) Fail("CreateThread");
  const bool done = WaitForSingleObject(thread, kHangTimeoutMs) == WAIT_OBJECT_0;
  if (done && exitCode != nullptr) GetExitCodeThread(thread, exitCode);
  // A hung thread keeps its handle: the process is about to fail anyway.
  if (done) CloseHandle(thread);
  return done;
}

void OpenSymbolSession() {
  if (!OpenEmptySymbolSession()) Fail("SymInitialize");
}

DWORD CountOpenHandles(DWORD* reported) {
  if (reported != nullptr) {
    *reported = 0;
    GetProcessHandleCount(GetCurrentProcess(), reported);
  }
  DWORD open = 0;
  if (!ProbeOpenHandles(&open)) Fail("handle values too high to count by probing");
  return open;
}

SIZE_T PagefileUsage() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    Fail("GetProcessMemoryInfo");
  }
  return counters.PagefileUsage;
}

SIZE_T ProcessHeapBusyBytes() {
  HANDLE heap = GetProcessHeap();
  // Keeps other threads from changing the heap in the middle of the walk.
  if (!HeapLock(heap)) Fail("HeapLock");
  SIZE_T busy = 0;
  // A zeroed entry makes HeapWalk start at the first block.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
  }
  HeapUnlock(heap);
  return busy;
}

bool HeapWalkSeesSmallBlocks() {
  // A low-fragmentation heap takes on a block size only after many
  // allocations of it, as an application makes them.
  constexpr SIZE_T kSize = 64;
  HANDLE heap = GetProcessHeap();
  for (int i = 0; i < 4096; ++i) HeapFree(heap, 0, HeapAlloc(heap, 0, kSize));
  const SIZE_T before = ProcessHeapBusyBytes();
  void* block = HeapAlloc(heap, 0, kSize);
  if (block == nullptr) Fail("HeapAlloc");
  const SIZE_T during = ProcessHeapBusyBytes();
  HeapFree(heap, 0, block);
  // With 10000 busy bytes before, 10064 or more means the block was counted by itself; an
  // unchanged 10000 means it came out of a block already shown as busy.
  return during >= before + kSize;
}

bool FileMatching(const wchar_t* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", directory, name);
  // _snwprintf writes no terminator when the text fills the buffer, so an overlong path is cut to
  // MAX_PATH - 1 characters.
  out[MAX_PATH - 1] = L'\0';
}

bool CheckLocksAndHandles(const Recorder& recorder, DWORD baseline, DWORD code, const wchar_t* log,
                          const wchar_t* dumps) {
  Probe probe{&recorder, code, log, dumps};
  if (!RunOnThread(SetAll, &probe)) {
    std::printf("FAIL setters after the scenario hung\n");
    return false;
  }
  if (!RunOnThread(RaiseProbe, &probe)) {
    std::printf("FAIL closing report 0x%08lX hung\n", code);
    return false;
  }
  if (!RunOnThread(SetAll, &probe)) {
    std::printf("FAIL setters after the closing report hung\n");
    return false;
  }
  DWORD reported = 0;
  const DWORD handles = CountOpenHandles(&reported);
  std::printf("figure handles_before=%lu handles_after=%lu (GetProcessHandleCount says %lu)\n",
              baseline, handles, reported);
  // Any difference fails: with a baseline of 40, both 41 and 39 are reported.
  if (handles != baseline) {
    std::printf("FAIL handle count %lu, was %lu\n", handles, baseline);
    return false;
  }
  return true;
}

void Fail(const char* what) {
  // GetLastError is evaluated before printf runs, so the error shown is the one the caller left.
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}
