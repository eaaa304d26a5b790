// WriteReport as a host meets it: what it returns for each kind of
// settings, from several threads at once, from a thread that meets another
// thread's report in progress; the setters' refusals; and caught C++ throws,
// which leave nothing.
#include <stdexcept>

#include "reports_host.h"

namespace {

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

// One call: the settings it is made with, and what it must return.
struct RequestCase {
  const char* Label;
  DWORD Code;
  const wchar_t* Log;    // in the work directory; null: no log set
  const wchar_t* Dumps;  // in the work directory
  DWORD Format;
  int Result;
};

// "missing" is a folder that does not exist: nothing is written there.
const RequestCase kRequestCases[] = {
    {"log-and-dumps", 0xE0F00101, L"reports.log", L"dumps", 1, 1},
    {"format-0", 0xE0F00102, L"reports.log", L"dumps", 0, 1},
    {"no-log", 0xE0F00103, nullptr, L"dumps", 1, 1},
    {"log-folder-missing", 0xE0F00104, L"missing\\reports.log", L"dumps", 1, 0},
    {"dump-folder-missing", 0xE0F00105, L"reports.log", L"missing", 1, 0},
    {"both-folders-missing", 0xE0F00106, L"missing\\reports.log", L"missing", 1, 0},
};

void RequestWith(const RequestCase& c) {
  g_recorder.SetLogFileW(c.Log != nullptr ? InWork(c.Log).c_str() : nullptr);
  g_recorder.SetDumpDirectoryW(InWork(c.Dumps).c_str());
  Expect(g_recorder.SetRecordFormat(c.Format) == 1, "SetRecordFormat");
  const int result = g_recorder.WriteReport(c.Code);
  if (result != c.Result)
    Fail("WriteReport %s returned %d, expected %d", c.Label, result, c.Result);
  Note("request", {{"label", c.Label},
                   {"code", HexOf(c.Code)},
                   {"tid", Dec(GetCurrentThreadId())},
                   {"result", Dec(result)}});
}

// --- Several threads at once -------------------------------------------------------------

constexpr LONG kCrowd = 8;
volatile LONG CrowdAtGate = 0;
volatile LONG CrowdFailures = 0;
HANDLE CrowdGate;

DWORD WINAPI RequestInCrowd(void* parameter) {
  const auto code = static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
  InterlockedIncrement(&CrowdAtGate);
  WaitForSingleObject(CrowdGate, INFINITE);
  if (g_recorder.WriteReport(code) != 1) InterlockedIncrement(&CrowdFailures);
  return 0;
}

// --- During another thread's report ---------------------------------------------------------

volatile LONG Ready = 0;
LONGLONG LogSizeBefore = 0;
volatile LONG RequestReturned = 0;
volatile LONG RequestResult = -1;
volatile DWORD RequestThread = 0;

DWORD WINAPI RaiseHeld(void* go) {
  InterlockedIncrement(&Ready);
  WaitForSingleObject(go, INFINITE);
  RaiseCaught(0xE0F00120);
  return 0;
}

DWORD WINAPI RequestOnceReporting(void* go) {
  RequestThread = GetCurrentThreadId();
  InterlockedIncrement(&Ready);
  WaitForSingleObject(go, INFINITE);
  while (LogSize() == LogSizeBefore) Sleep(1);
  InterlockedExchange(&RequestResult, g_recorder.WriteReport(0xE0F00121));
  InterlockedExchange(&RequestReturned, 1);
  return 0;
}

}  // namespace

int RunRequest(int, wchar_t**) {
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  for (const RequestCase& c : kRequestCases) RequestWith(c);

  // Neither the policy nor the limits hold back a report on request, and it
  // counts for neither: two with a limit of one.
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Expect(g_recorder.SetDumpLimits(1, 1) == 1, "SetDumpLimits(1, 1)");
  RequestWith({"limited-first", 0xE0F00107, L"reports.log", L"dumps", 1, 1});
  RequestWith({"limited-second", 0xE0F00108, L"reports.log", L"dumps", 1, 1});
  // Unknown values are refused and change nothing: the next record is
  // still in format 1, and no dump is written for a caught fault (policy 1).
  Expect(g_recorder.SetDumpPolicy(2) == 0, "SetDumpPolicy(2) is refused");
  Expect(g_recorder.SetRecordFormat(2) == 0, "SetRecordFormat(2) is refused");
  Expect(g_recorder.SetDumpPolicy(0xFFFFFFFF) == 0, "SetDumpPolicy(0xFFFFFFFF) is refused");
  Fault(FaultKind::kHostRead);
  NoteRaise("after-refusals", "caught", LastSeen());
  Expect(g_recorder.SetDumpLimits(0, 0) == 1, "SetDumpLimits(0, 0)");
  Expect(g_recorder.SetDumpPolicy(0) == 1, "SetDumpPolicy(0)");

  // Eight threads ask at once: each report waits for the one in progress,
  // and each is written whole.
  CrowdGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE crowd[kCrowd];
  for (LONG i = 0; i < kCrowd; ++i) {
    crowd[i] = Start(RequestInCrowd, reinterpret_cast<void*>(uintptr_t{0xE0F00110u + i}));
  }
  while (CrowdAtGate < kCrowd) Sleep(1);
  SetEvent(CrowdGate);
  for (HANDLE thread : crowd) Join(thread, "a thread of the crowd");
  Expect(CrowdFailures == 0, "every WriteReport of the crowd returns 1");
  Note("crowd", {{"codes", Dec(kCrowd)}, {"from", "e0f00110"}});

  // A report is held in progress (its dump waits for the loader lock) while
  // another thread asks for one: that call waits for it to end, then writes
  // its own.
  {
    LoaderLockHolder loader;
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE held = Start(RaiseHeld, go);
    const HANDLE asking = Start(RequestOnceReporting, go);
    while (Ready < 2) Sleep(1);
    LogSizeBefore = LogSize();
    loader.Hold();
    SetEvent(go);
    Sleep(1000);
    const bool waited = RequestReturned == 0;
    Expect(waited, "WriteReport returned while another thread's report was in progress");
    loader.Release();
    Join(held, "the thread of the held report");
    Join(asking, "the thread that asked during it");
    Expect(RequestResult == 1, "WriteReport after the held report returns 1");
    Note("waited", {{"code", "e0f00121"},
                    {"tid", Dec(RequestThread)},
                    {"held", "e0f00120"},
                    {"waited", waited ? "1" : "0"}});
    CloseHandle(go);
  }
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");
  return 0;
}

int RunThrow(int, wchar_t**) {
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  int caught = 0;
  for (int i = 0; i < 5; ++i) {
    try {
      throw std::runtime_error("caught by the host");
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  Expect(caught == 5, "the host catches its five throws");
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");
  Note("throw", {{"caught", Dec(caught)},
                 {"seen", Dec(SeenCount(0x20474343))},
                 {"unwinds", Dec(SeenCount(0x21474343))},
                 {"bits", Dec(8 * sizeof(void*))}});
  return 0;
}
