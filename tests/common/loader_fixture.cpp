// A DLL whose DllMain does what its host asks, for the crashes and waits that
// happen inside the loader: the host names the actions in the environment
// variable ORVANTHEL_LOADER_FIXTURE before it loads the DLL, as a list of
// <when>=<action> words separated by spaces:
//
//   when    attach          DLL_PROCESS_ATTACH
//           detach          DLL_PROCESS_DETACH by FreeLibrary (lpReserved null)
//           exit            DLL_PROCESS_DETACH at process exit (lpReserved set)
//   action  fault           write through a null pointer
//           raise           RaiseException(0xE0F1C001), which the host may resume
//           owner           print who holds the loader lock, and who is asking
//           dump            MiniDumpWriteDump of the process, no exception, into
//                           ORVANTHEL_LOADER_FIXTURE_DUMP; print the result and time
//           hold            set the event named ORVANTHEL_LOADER_FIXTURE_ENTERED, then
//                           wait for the one named ORVANTHEL_LOADER_FIXTURE_RELEASE
//                           (at most 60 s)
//           stop-parked     end the thread that StartParkedThread made, the way
//                           ORVANTHEL_LOADER_FIXTURE_STOP says, waiting at most
//                           ORVANTHEL_LOADER_FIXTURE_STOP_MS: "terminate"
//                           (TerminateThread, then wait for it), "return" (wake it
//                           to return, then wait for it), "apc" (wait until it is
//                           parked, queue ExitThread to it as an APC, and leave it
//                           to end once the loader lock is free; it was parked in
//                           SignalObjectAndWait on events that the stop closes),
//                           "sleep" (the same, parked in SleepEx with no handle,
//                           and known parked once its context is outside this DLL)
//           parked-alive    print whether that thread still runs
//           heap            print the bytes in busy blocks of the process heap
//
// Everything it prints goes straight to the standard output handle with one
// WriteFile per line, "fixture <when> <action> key=value...", so that lines
// printed under the loader lock or at process exit need no C runtime state.
#include <windows.h>

#include <dbghelp.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/win32_platform.h"

namespace {

constexpr DWORD kFixtureRaiseCode = 0xE0F1C001;
constexpr DWORD kHoldBoundMs = 60000;

void Print(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

bool Environment(const wchar_t* name, wchar_t* value, DWORD capacity) {
  const DWORD length = GetEnvironmentVariableW(name, value, capacity);
  return length > 0 && length < capacity;
}

// True when the action list holds `when`=`action`.
bool Asked(const wchar_t* when, const wchar_t* action) {
  wchar_t list[1024];
  if (!Environment(L"ORVANTHEL_LOADER_FIXTURE", list, 1024)) return false;
  wchar_t word[64];
  std::swprintf(word, 64, L"%ls=%ls", when, action);
  const size_t length = std::wcslen(word);
  for (const wchar_t* at = list; (at = std::wcsstr(at, word)) != nullptr; at += length) {
    const bool starts = at == list || at[-1] == L' ';
    const bool ends = at[length] == L'\0' || at[length] == L' ';
    if (starts && ends) return true;
  }
  return false;
}

HANDLE parkedThread;
HANDLE parkedWake;
HANDLE parkedIsParked;

// Parks in an alertable wait, telling that it is parked from inside the
// same call: once the event is seen set, the thread runs no more code of
// this DLL until the wait ends, and an APC of ExitThread ends it there.
HINSTANCE fixtureModule;
volatile LONG parkedInSleep;
volatile LONG parkedStarted;

// Parks in an alertable sleep, which waits on no handle: nothing the stop
// closes can end it; only an APC does.
DWORD WINAPI ParkedInSleep(void*) {
  InterlockedExchange(&parkedStarted, 1);
  for (;;) {
    InterlockedExchange(&parkedInSleep, 1);
    SleepEx(INFINITE, TRUE);
  }
}

// Whether the thread, suspended, stands outside this DLL's code.
bool StandsOutsideFixture(HANDLE thread) {
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  bool outside = false;
  if (GetThreadContext(thread, &context)) {
#if defined(_WIN64)
    const auto ip = reinterpret_cast<const void*>(context.Rip);
#else
    const auto ip = reinterpret_cast<const void*>(context.Eip);
#endif
    MEMORY_BASIC_INFORMATION region{};
    outside = VirtualQuery(ip, &region, sizeof region) == sizeof region &&
              region.AllocationBase != fixtureModule;
  }
  ResumeThread(thread);
  return outside;
}

DWORD WINAPI Parked(void* wake) {
  InterlockedExchange(&parkedStarted, 1);
  while (SignalObjectAndWait(parkedIsParked, wake, INFINITE, TRUE) == WAIT_IO_COMPLETION) {
  }
  return 7;
}

void PrintOwner(const char* when) {
  Print("fixture %s owner loader_lock_owner=%lu self=%lu\n", when,
        static_cast<unsigned long>(LoaderLockOwnerThreadId()), GetCurrentThreadId());
}

void Dump(const char* when) {
  wchar_t path[MAX_PATH];
  if (!Environment(L"ORVANTHEL_LOADER_FIXTURE_DUMP", path, MAX_PATH)) {
    Print("fixture %s dump FAIL no path\n", when);
    return;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const ULONGLONG start = GetTickCount64();
  Print("fixture %s dump started\n", when);
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                    MiniDumpNormal, nullptr, nullptr, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  CloseHandle(file);
  Print("fixture %s dump ok=%d error=%lu ms=%llu size=%lld\n", when, ok ? 1 : 0, error,
        GetTickCount64() - start, size.QuadPart);
}

void Hold(const char* when) {
  wchar_t entered[MAX_PATH], release[MAX_PATH];
  if (!Environment(L"ORVANTHEL_LOADER_FIXTURE_ENTERED", entered, MAX_PATH) ||
      !Environment(L"ORVANTHEL_LOADER_FIXTURE_RELEASE", release, MAX_PATH)) {
    Print("fixture %s hold FAIL no event names\n", when);
    return;
  }
  HANDLE enteredEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, entered);
  HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release);
  if (enteredEvent == nullptr || releaseEvent == nullptr) {
    Print("fixture %s hold FAIL events not found\n", when);
    return;
  }
  SetEvent(enteredEvent);
  const DWORD waited = WaitForSingleObject(releaseEvent, kHoldBoundMs);
  Print("fixture %s hold released=%d\n", when, waited == WAIT_OBJECT_0 ? 1 : 0);
  CloseHandle(enteredEvent);
  CloseHandle(releaseEvent);
}

void StopParked(const char* when) {
  if (parkedThread == nullptr) return;
  wchar_t how[32], bound[32];
  if (!Environment(L"ORVANTHEL_LOADER_FIXTURE_STOP", how, 32)) std::wcscpy(how, L"terminate");
  const DWORD boundMs = Environment(L"ORVANTHEL_LOADER_FIXTURE_STOP_MS", bound, 32)
                            ? std::wcstoul(bound, nullptr, 10)
                            : 5000;
  const ULONGLONG start = GetTickCount64();
  if (std::wcscmp(how, L"sleep") == 0) {
    int looks = 0;
    bool parked = false;
    while (!parked && GetTickCount64() - start < boundMs) {
      ++looks;
      parked = parkedInSleep != 0 && StandsOutsideFixture(parkedThread);
      if (!parked) Sleep(1);
    }
    const DWORD queued =
        parked ? QueueUserAPC(reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&ExitThread)),
                              parkedThread, 0xA9C)
               : 0;
    Print("fixture %s stop-parked how=sleep parked=%d looks=%d queued=%d ms=%llu\n", when,
          parked ? 1 : 0, looks, queued != 0 ? 1 : 0, GetTickCount64() - start);
  } else if (std::wcscmp(how, L"apc") == 0) {
    const bool parked = WaitForSingleObject(parkedIsParked, boundMs) == WAIT_OBJECT_0;
    const DWORD queued =
        parked ? QueueUserAPC(reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&ExitThread)),
                              parkedThread, 0xA9C)
               : 0;
    Print("fixture %s stop-parked how=apc parked=%d queued=%d ms=%llu\n", when, parked ? 1 : 0,
          queued != 0 ? 1 : 0, GetTickCount64() - start);
  } else {
    const bool terminate = std::wcscmp(how, L"terminate") == 0;
    const BOOL asked = terminate ? TerminateThread(parkedThread, 0xDEAD) : SetEvent(parkedWake);
    const DWORD waited = WaitForSingleObject(parkedThread, boundMs);
    DWORD exitCode = 0;
    GetExitCodeThread(parkedThread, &exitCode);
    Print("fixture %s stop-parked how=%ls asked=%d ended=%d ms=%llu exit=0x%lX\n", when, how,
          asked ? 1 : 0, waited == WAIT_OBJECT_0 ? 1 : 0, GetTickCount64() - start, exitCode);
  }
  CloseHandle(parkedThread);
  CloseHandle(parkedWake);
  CloseHandle(parkedIsParked);
  parkedIsParked = nullptr;
  parkedThread = nullptr;
  parkedWake = nullptr;
}

void ParkedAlive(const char* when) {
  if (parkedThread == nullptr) {
    Print("fixture %s parked-alive none\n", when);
    return;
  }
  Print("fixture %s parked-alive alive=%d\n", when,
        WaitForSingleObject(parkedThread, 0) == WAIT_TIMEOUT ? 1 : 0);
}

void PrintHeap(const char* when) {
  HANDLE heap = GetProcessHeap();
  SIZE_T busy = 0;
  DWORD blocks = 0;
  if (HeapLock(heap)) {
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
        busy += entry.cbData;
        ++blocks;
      }
    }
    HeapUnlock(heap);
  }
  Print("fixture %s heap busy=%lu blocks=%lu\n", when, static_cast<unsigned long>(busy), blocks);
}

void Act(const wchar_t* when, const char* whenText) {
  if (Asked(when, L"heap")) PrintHeap(whenText);
  if (Asked(when, L"owner")) PrintOwner(whenText);
  if (Asked(when, L"parked-alive")) ParkedAlive(whenText);
  if (Asked(when, L"stop-parked")) StopParked(whenText);
  if (Asked(when, L"hold")) Hold(whenText);
  if (Asked(when, L"dump")) Dump(whenText);
  if (Asked(when, L"raise")) {
    RaiseException(kFixtureRaiseCode, 0, 0, nullptr);
    Print("fixture %s raise resumed\n", whenText);
  }
  if (Asked(when, L"fault")) {
    Print("fixture %s fault\n", whenText);
    *static_cast<volatile int*>(nullptr) = 1;
  }
}

}  // namespace

// A thread of the DLL's own, parked in a wait: what the stop-parked action
// ends. 1 once it runs: a thread still starting waits for the loader lock
// in its start, so that one started just before a FreeLibrary would run
// this DLL's code once it is gone.
extern "C" __declspec(dllexport) int StartParkedThread() {
  if (parkedThread != nullptr) return 0;
  parkedWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  parkedIsParked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  wchar_t how[32];
  const bool sleep =
      Environment(L"ORVANTHEL_LOADER_FIXTURE_STOP", how, 32) && std::wcscmp(how, L"sleep") == 0;
  parkedInSleep = 0;
  parkedStarted = 0;
  parkedThread = CreateThread(nullptr, 64 * 1024, sleep ? ParkedInSleep : Parked, parkedWake,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (parkedThread == nullptr) return 0;
  const ULONGLONG start = GetTickCount64();
  while (parkedStarted == 0 && GetTickCount64() - start < 5000) Sleep(1);
  return parkedStarted != 0 ? 1 : 0;
}

// A handle of that thread for the host, which closes it, to wait for its
// end after the DLL is gone.
extern "C" __declspec(dllexport) HANDLE DuplicateParkedThreadHandle() {
  HANDLE copy = nullptr;
  if (parkedThread == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), parkedThread, GetCurrentProcess(), &copy, SYNCHRONIZE,
                       FALSE, 0)) {
    return nullptr;
  }
  return copy;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  fixtureModule = instance;
  if (reason == DLL_PROCESS_ATTACH) Act(L"attach", "attach");
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) Act(L"detach", "detach");
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) Act(L"exit", "exit");
  return TRUE;
}
