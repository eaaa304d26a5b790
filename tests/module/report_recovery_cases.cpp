// Hosts whose own unhandled-exception filter, installed before arming,
// recovers from a fault as real ones do: it jumps back to where the host set
// a jump buffer (as a C runtime's signal handler does with longjmp), ends the
// faulting thread, or commits the page touched and continues. Each runs armed
// or not, so that the driver holds the armed run against the unarmed one.
//
//   recover <how> <armed> <policy> <format>
//     how: longjmp (the host's filter longjmps), signal (signal(SIGSEGV) and
//     longjmp, through the C runtime's own filter where it has one) or
//     thread-exit (the host's filter ends the thread; a later thread that
//     gets the same id faults too)
//   continued <armed> <policy> <format> <per process> <per site> <at A> <at B>
//     faults at two sites that the host's filter continues, then a crash
#include <csetjmp>
#include <csignal>
#include <cwchar>

#include "reports_host.h"

namespace {

DWORD Number(const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

// Sets the report settings given and arms, or (unarmed) neither.
void ArmAsAsked(bool armed, DWORD policy, DWORD format, DWORD perProcess, DWORD perSite) {
  if (!armed) return;
  if (g_recorder.SetDumpPolicy(policy) != 1) Fail("SetDumpPolicy refused its value");
  if (g_recorder.SetRecordFormat(format) != 1) Fail("SetRecordFormat refused its value");
  if (g_recorder.SetDumpLimits(perProcess, perSite) != 1) Fail("SetDumpLimits refused");
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
}

// --- Faults that a filter recovers from ---------------------------------------------------

constexpr uintptr_t kRecoveredTarget = 0x28;

bool IsRecoveredFault(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
         record.ExceptionInformation[1] == kRecoveredTarget;
}

[[gnu::noinline]] void WriteRecoveredTarget() {
  volatile int* volatile target = reinterpret_cast<volatile int*>(kRecoveredTarget);
  *target = 1;
}

// Faults `depth` frames below its caller, at the one site of WriteRecovered-
// Target. Each frame leaves most of its room unwritten, so that what the
// frames of an earlier fault left at those addresses stays there.
[[gnu::noinline]] void FaultAtDepth(int depth) {
  volatile char room[256];
  room[0] = static_cast<char>(depth);
  if (depth == 0) {
    WriteRecoveredTarget();
  } else {
    FaultAtDepth(depth - 1);
  }
  room[1] = room[0];
}

jmp_buf RecoveryPoint;
volatile LONG Recoveries = 0;  // calls of the host's way of recovering

void NoteRecovery(const EXCEPTION_RECORD& record) {
  InterlockedIncrement(&Recoveries);
  Note("recovery", {{"tid", Dec(GetCurrentThreadId())},
                    {"addr", RecordHexOf(reinterpret_cast<uintptr_t>(record.ExceptionAddress))}});
}

LONG WINAPI JumpBackFilter(EXCEPTION_POINTERS* pointers) {
  if (!IsRecoveredFault(*pointers->ExceptionRecord)) return HostFilter(pointers);
  NoteRecovery(*pointers->ExceptionRecord);
  longjmp(RecoveryPoint, 1);
}

void JumpBackOnSignal(int) {
  InterlockedIncrement(&Recoveries);
  longjmp(RecoveryPoint, 1);
}

LONG WINAPI EndThreadFilter(EXCEPTION_POINTERS* pointers) {
  if (!IsRecoveredFault(*pointers->ExceptionRecord)) return HostFilter(pointers);
  NoteRecovery(*pointers->ExceptionRecord);
  ExitThread(0);
}

void NoteFault(int depth) {
  Note("fault", {{"tid", Dec(GetCurrentThreadId())}, {"depth", Dec(depth)}});
}

// Faults at `depth`; true when the host's way of recovering jumped back.
[[gnu::noinline]] bool FaultAndJumpBackOnce(int depth, bool bySignal) {
  if (bySignal) std::signal(SIGSEGV, JumpBackOnSignal);  // the C runtime resets it each time
  if (setjmp(RecoveryPoint) != 0) return true;
  NoteFault(depth);
  FaultAtDepth(depth);
  Fail("the fault at depth %d returned", depth);
  return false;
}

// Faults at depths that differ from one to the next (shallower, then
// deeper), on the calling thread, each one jumped back from.
int FaultAndJumpBack(bool bySignal) {
  int recovered = 0;
  for (int depth : {4, 0, 8}) {
    if (FaultAndJumpBackOnce(depth, bySignal)) ++recovered;
    Sleep(2);  // each record in a millisecond of its own, so each dump has its own name
  }
  return recovered;
}

DWORD WINAPI FaultingWorker(void*) {
  NoteFault(2);
  FaultAtDepth(2);
  Fail("the worker's fault returned");
  return 1;
}

// A thread that faults only when it got the id `target` names.
volatile DWORD ReusedIdTarget = 0;
volatile LONG ReusedIdFaulted = 0;

DWORD WINAPI FaultingIfReused(void*) {
  if (GetCurrentThreadId() != ReusedIdTarget) return 0;
  InterlockedExchange(&ReusedIdFaulted, 1);
  return FaultingWorker(nullptr);
}

// A worker faults and the filter ends it; threads are then made (and end)
// until one gets its id, which faults in turn; then a last worker faults.
// Bounded: a platform that reuses no id soon leaves the middle fault out.
int FaultAndEndThreads() {
  constexpr int kMostThreads = 4000;
  constexpr DWORD kMostMs = 10000;
  int faulted = 0;
  DWORD first = 0;
  HANDLE worker = CreateThread(nullptr, 0, FaultingWorker, nullptr, 0, &first);
  if (worker == nullptr) Fail("cannot create a thread");
  Join(worker, "the first faulting worker");
  ++faulted;
  ReusedIdTarget = first;
  const ULONGLONG started = GetTickCount64();
  int made = 0;
  while (ReusedIdFaulted == 0 && made < kMostThreads && GetTickCount64() - started < kMostMs) {
    Join(Start(FaultingIfReused, nullptr), "a thread looking for a reused id");
    ++made;
  }
  if (ReusedIdFaulted != 0) ++faulted;
  Note("reuse", {{"found", ReusedIdFaulted != 0 ? "1" : "0"},
                 {"threads", Dec(made)},
                 {"ms", Dec(static_cast<int64_t>(GetTickCount64() - started))}});
  Join(Start(FaultingWorker, nullptr), "the last faulting worker");
  ++faulted;
  return faulted;
}

// --- Faults that a filter continues ----------------------------------------------------------

char* Reserved = nullptr;
SIZE_T ReservedBytes = 0;
SIZE_T PageBytes = 0;
volatile LONG Commits = 0;

LONG WINAPI CommitFilter(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const auto target = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
  const auto base = reinterpret_cast<uintptr_t>(Reserved);
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || target < base ||
      target >= base + ReservedBytes) {
    return HostFilter(pointers);
  }
  InterlockedIncrement(&Commits);
  if (VirtualAlloc(reinterpret_cast<void*>(target - target % PageBytes), PageBytes, MEM_COMMIT,
                   PAGE_READWRITE) == nullptr) {
    Fail("cannot commit the page at %p", reinterpret_cast<void*>(target));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

[[gnu::noinline]] void TouchAtSiteA(volatile char* at) { *at = 'A'; }
[[gnu::noinline]] void TouchAtSiteB(volatile char* at) { *at = 'B'; }

}  // namespace

int RunRecover(int argc, wchar_t** argv) {
  if (argc != 8) {
    Fail("usage: recover <how> <armed> <policy> <format>");
    return 2;
  }
  const std::wstring how = argv[4];
  const bool armed = Number(argv[5]) != 0;
  if (how == L"longjmp") {
    SetUnhandledExceptionFilter(JumpBackFilter);
  } else if (how == L"thread-exit") {
    SetUnhandledExceptionFilter(EndThreadFilter);
  } else if (how != L"signal") {
    Fail("no way of recovering %ls", how.c_str());
    return 2;
  }
  // The filter the recorder's goes over: the host's, or the C runtime's own.
  Note("below", {{"filter", CurrentFilter() != nullptr ? "1" : "0"}});
  ArmAsAsked(armed, Number(argv[6]), Number(argv[7]), 0, 0);
  // The faults after which the host went on.
  const int wentOn =
      how == L"thread-exit" ? FaultAndEndThreads() : FaultAndJumpBack(how == L"signal");
  Note("recovered", {{"went-on", Dec(wentOn)},
                     {"recoveries", Dec(Recoveries)},
                     {"bits", Dec(sizeof(void*) * 8)}});
  NoteHandlerRunning();
  return 0;
}

int RunContinued(int argc, wchar_t** argv) {
  if (argc != 11) {
    Fail("usage: continued <armed> <policy> <format> <per process> <per site> <at A> <at B>");
    return 2;
  }
  const int atA = static_cast<int>(Number(argv[9]));
  const int atB = static_cast<int>(Number(argv[10]));
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  PageBytes = system.dwPageSize;
  ReservedBytes = PageBytes * static_cast<SIZE_T>(atA + atB);
  Reserved = static_cast<char*>(VirtualAlloc(nullptr, ReservedBytes, MEM_RESERVE, PAGE_NOACCESS));
  if (Reserved == nullptr) {
    Fail("cannot reserve %d pages", atA + atB);
    return 1;
  }
  SetUnhandledExceptionFilter(CommitFilter);
  ArmAsAsked(Number(argv[4]) != 0, Number(argv[5]), Number(argv[6]), Number(argv[7]),
             Number(argv[8]));
  const ULONGLONG started = GetTickCount64();
  for (int page = 0; page < atA + atB; ++page) {
    char* const at = Reserved + PageBytes * static_cast<SIZE_T>(page);
    Note("touch",
         {{"site", page < atA ? "A" : "B"}, {"target", HexOf(reinterpret_cast<uintptr_t>(at))}});
    if (page < atA) {
      TouchAtSiteA(at);
    } else {
      TouchAtSiteB(at);
    }
    if (*at != (page < atA ? 'A' : 'B')) Fail("the touch of page %d did not stay", page);
    Sleep(2);  // each record in a millisecond of its own, so each dump has its own name
  }
  Note("continued",
       {{"commits", Dec(Commits)}, {"ms", Dec(static_cast<int64_t>(GetTickCount64() - started))}});
  if (g_failures != 0) return 1;
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}
