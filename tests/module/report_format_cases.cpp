// Record format 1 as a host meets it: a fault in the host executable, one in
// a DLL, one at an address in no module, a raised code and a report on
// request, each noted with the reference of its detail lines, which the host
// reads itself from the loaded image; the DLL's first record written while
// another thread holds the loader lock. And a crash whose first chance met
// another thread's report, so that the unhandled filter writes its record.
#include "reports_host.h"

namespace {

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

volatile LONG LockedFaultDone = 0;
// Threads that have started and wait for their `go`.
volatile LONG ThreadsReady = 0;

void AwaitReady(LONG threads) {
  while (ThreadsReady < threads) Sleep(1);
}

// Started before the loader lock is taken (a thread started while another
// holds it cannot begin), then waits for `go`.
DWORD WINAPI FaultInDll(void* go) {
  InterlockedIncrement(&ThreadsReady);
  WaitForSingleObject(go, INFINITE);
  Fault(FaultKind::kDllRead);
  InterlockedExchange(&LockedFaultDone, 1);
  return 0;
}

}  // namespace

int RunFormat(int, wchar_t**) {
  // Policy 1: no dump for a caught exception, so the record alone is the
  // report, and nothing that the dump call needs is needed.
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");

  // The module of an address is found without the loader lock: the DLL's
  // first record (its name not yet known to the recorder) is written while
  // another thread holds it.
  {
    LoaderLockHolder loader;
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE done = Start(FaultInDll, go);
    AwaitReady(1);
    loader.Hold();
    SetEvent(go);
    const bool returned = AwaitFlag(LockedFaultDone, 30000);
    Expect(returned, "a caught fault's report waited for the loader lock");
    Note("locked", {{"returned", returned ? "1" : "0"}});
    loader.Release();
    Join(done, "the thread faulting in the DLL");
    CloseHandle(go);
  }
  for (FaultKind kind : {FaultKind::kHostWrite, FaultKind::kDllRead, FaultKind::kBadJump}) {
    Fault(kind);
    NoteRaise(FaultName(kind), "caught", LastSeen());
  }
  RaiseCaught(0xE0F00001);
  NoteRaise("raised", "caught", LastSeen());
  Expect(g_recorder.WriteReport(0xE0F00002) == 1, "WriteReport returns 1");
  NoteRecorderModule();
  // Its address is where the recorder captured the context: the host reads
  // the module there itself, as for the others.
  Note("request", {{"label", "requested"},
                   {"code", "e0f00002"},
                   {"tid", Dec(GetCurrentThreadId())},
                   {"result", "1"}});
  return 0;
}

namespace {

// The crash's thread: it catches a fault at the crash's own site first (a
// record of the same thread, code and address that the unhandled filter must
// not take for the crash's), then faults there unhandled once the other
// thread's record is in the log, so that its first chance meets that report
// in progress and goes unrecorded.
volatile LONG CrashDispatched = 0;
volatile DWORD CrashThreadId = 0;

LONG CALLBACK AnnounceCrash(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() == CrashThreadId &&
      pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    InterlockedExchange(&CrashDispatched, 1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONGLONG LogBeforeHeld = 0;

DWORD WINAPI CrashOnceReporting(void* go) {
  Fault(FaultKind::kHostWrite);
  NoteRaise("host-write", "caught", LastSeen());
  InterlockedIncrement(&ThreadsReady);
  WaitForSingleObject(go, INFINITE);
  while (LogSize() == LogBeforeHeld) Sleep(1);
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}

DWORD WINAPI RaiseHeldReport(void* go) {
  InterlockedIncrement(&ThreadsReady);
  WaitForSingleObject(go, INFINITE);
  RaiseCaught(0xE0F00010);
  return 0;
}

}  // namespace

int RunMissed(int, wchar_t**) {
  SetUnhandledExceptionFilter(HostFilter);
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  // Runs before the recorder's handler (registered first after it), to say
  // that the crash has reached the handlers.
  AddVectoredExceptionHandler(1, AnnounceCrash);
  // Both threads start before the loader lock is taken (a thread started
  // while another holds it cannot begin), then wait for `go`.
  LoaderLockHolder loader;
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD crashId = 0;
  const HANDLE crash = CreateThread(nullptr, 0, CrashOnceReporting, go, 0, &crashId);
  const HANDLE held = CreateThread(nullptr, 0, RaiseHeldReport, go, 0, nullptr);
  if (crash == nullptr || held == nullptr) {
    Fail("cannot create the threads");
    return 1;
  }
  CrashThreadId = crashId;
  AwaitReady(2);
  LogBeforeHeld = LogSize();
  // The dump of the held report waits for the loader lock (as the dump call
  // does under Wine): its record is in the log, its report in progress.
  loader.Hold();
  SetEvent(go);
  if (!AwaitFlag(CrashDispatched, 60000)) {
    Fail("the crash never reached the handlers");
    return 1;
  }
  // The crash's first chance now waits for the held report; let it end.
  Sleep(500);
  loader.Release();
  Join(held, "the thread of the held report");
  Join(crash, "the crashing thread");
  Fail("the crash returned");
  return 1;
}
