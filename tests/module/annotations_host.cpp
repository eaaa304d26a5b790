// The host's annotations as a host meets them: SetAnnotation called with
// every kind of key and value, then reports of every kind whose records and
// dumps must carry the table as it stood; and setters on several threads
// while others report. Each scenario runs in a process of its own, as the
// last one ends it.
//
// usage: annotations_host.exe <module path> <work directory> [--handler <path>] <scenario>
//                             [argument]
//   --handler      every report through the report process, this handler's
//                  (SetReportProcessW before the scenario sets anything)
//   --handler-dies the same handler, held still from the start and ended 300 ms into
//                  the first report, which its thread then writes itself, as every
//                  later one
//   cases          the table of calls, each one's result checked, then a report on request
//   plain never|cleared|set
//                  a caught fault in format 0 and a report on request in format 1, with
//                  annotations never set, set and all removed again, or set
//   kinds 0|1      with the report thread off or on: a caught fault, a report on request,
//                  a change and another report, then policy 1 and a crash
//   threads 0|1    four threads set and remove annotations without pause while three
//                  others raise caught exceptions (policy 1: records alone) and ask for
//                  reports
//
// The host checks each result against the case's own expectation and fails
// its exit code; a scenario that crashes ends with kReachedHostFilter from
// the host's own filter. Every call goes to <work>\summary.txt with its key,
// value and result (hex; "-" for null), and every report with its code, in
// order, so that annotations_test.py can hold each record of the log and each
// dump's stream against the table that its own model of the calls gives.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "../crash/fault_sites.h"
#include "common/context_access.h"
#include "common/handler_children.h"
#include "common/module_exports.h"
#include "common/symbol_session.h"
#include "common/utf8_text.h"
#include "host_failures.h"

namespace {

constexpr int kReachedHostFilter = 77;
constexpr DWORD kHangTimeoutMs = 120000;  // hang detection only
constexpr uintptr_t kWriteTarget = 0x20;

ModuleExports g_recorder;
std::wstring g_work;
CRITICAL_SECTION g_summaryLock;

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

std::wstring InWork(const wchar_t* name) { return g_work + L"\\" + name; }

// snprintf into a string (GCC 12 sees overlaps that are not there in chains
// of string concatenation).
template <typename... Values>
std::string Printed(const char* format, Values... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// --- The summary -----------------------------------------------------------------

void AppendToSummary(const std::string& line) {
  EnterCriticalSection(&g_summaryLock);
  const HANDLE file = CreateFileW(InWork(L"summary.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  } else {
    Fail("cannot open the summary");
  }
  LeaveCriticalSection(&g_summaryLock);
}

std::string HexBytes(const char* text) {
  if (text == nullptr) return "-";
  std::string hex;
  char digits[4];
  for (const char* at = text; *at != '\0'; ++at) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<uint8_t>(*at)));
    hex += digits;
  }
  return hex;
}

// One call of SetAnnotation, noted with its result.
int Annotate(const char* key, const char* value) {
  const int result = g_recorder.SetAnnotation(key, value);
  AppendToSummary("set\tkey=" + HexBytes(key) + "\tvalue=" + HexBytes(value) +
                  Printed("\tresult=%d\n", result));
  return result;
}

// Set by the first report, when the handler is to die in it.
HANDLE FirstReport = nullptr;

void NoteReport(const char* label, DWORD code) {
  AppendToSummary(Printed("report\tlabel=%s\tcode=%08lx\ttid=%lu\n", label,
                          static_cast<unsigned long>(code),
                          static_cast<unsigned long>(GetCurrentThreadId())));
  if (FirstReport != nullptr) SetEvent(FirstReport);
}

// The handler, held still since its start, is ended while the first report
// waits for it (which it never took): that report's thread goes on to write
// it itself.
DWORD WINAPI EndHandlerInFirstReport(void* handler) {
  const DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(handler));
  WaitForSingleObject(FirstReport, INFINITE);
  Sleep(300);
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (process == nullptr || TerminateProcess(process, 9) == 0) {
    Fail("cannot end the handler");
    return 1;
  }
  WaitForSingleObject(process, kHangTimeoutMs);
  CloseHandle(process);
  AppendToSummary("handler\tended=1\n");
  return 0;
}

// --- The host's handlers -----------------------------------------------------------

volatile DWORD CrashingThread = 0;

bool IsHostCode(DWORD code) { return (code & 0xFFF00000u) == 0xE0A00000u; }

// Last in the chain: the recorder, armed later as the first handler, has
// let the exception go on. The fault site is a leaf that pushed nothing:
// returning from it is popping the return address.
LONG CALLBACK HostHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  CONTEXT& context = *pointers->ContextRecord;
  if (IsHostCode(record.ExceptionCode)) return EXCEPTION_CONTINUE_EXECUTION;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      InstructionPointer(context) != reinterpret_cast<uintptr_t>(FaultingWriteInstruction) ||
      GetCurrentThreadId() == CrashingThread) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const uintptr_t sp = StackPointer(context);
  SetInstructionPointer(context, *reinterpret_cast<const uintptr_t*>(sp));
  SetStackPointer(context, sp + sizeof(uintptr_t));
  return EXCEPTION_CONTINUE_EXECUTION;
}

// How many handlers of the report process run now: one still running at the
// end wrote the reports, none of which was written as without it.
std::string HandlersRunning() {
  return Printed("%lu",
                 static_cast<unsigned long>(FindHandlerChildren(GetCurrentProcessId()).Count));
}

LONG WINAPI HostFilter(EXCEPTION_POINTERS*) {
  AppendToSummary("filter\treached=1\thandlers=" + HandlersRunning() + "\n");
  std::fflush(stdout);
  ExitProcess(g_failures == 0 ? kReachedHostFilter : 1);
}

void CaughtFault(const char* label) {
  NoteReport(label, EXCEPTION_ACCESS_VIOLATION);
  FaultingWrite(reinterpret_cast<void*>(kWriteTarget));
}

void Request(const char* label, DWORD code) {
  NoteReport(label, code);
  Expect(g_recorder.WriteReport(code) == 1, "WriteReport returns 1");
}

[[noreturn]] void Crash() {
  NoteReport("crash", EXCEPTION_ACCESS_VIOLATION);
  CrashingThread = GetCurrentThreadId();
  FaultingWrite(reinterpret_cast<void*>(kWriteTarget));
  Fail("the crash returned");
  ExitProcess(1);
}

void Arm() { Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler"); }

// --- Values --------------------------------------------------------------------------

std::string Repeat(const char* unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// 1,024 bytes of which every one is escaped in a record: the longest line.
const std::string kWidest = Repeat("\xF0\x9F\x98\x80", 256);

// --- cases ---------------------------------------------------------------------------

struct Case {
  const char* Label;
  std::string Key;
  bool NullKey;
  std::string Value;
  bool NullValue;
  int Expected;
};

Case Set(const char* label, std::string key, std::string value, int expected) {
  return Case{label, std::move(key), false, std::move(value), false, expected};
}

Case Remove(const char* label, std::string key, int expected) {
  return Case{label, std::move(key), false, "", true, expected};
}

std::vector<Case> AnnotationCases() {
  std::vector<Case> cases = {
      Set("set", "sentry[release]", "1.2.3", 1),
      Set("a nested key", "sentry[tags][channel]", "beta", 1),
      Set("replace", "sentry[release]", "1.2.4", 1),
      Remove("remove by null", "sentry[tags][channel]", 1),
      Set("set again", "gone", "soon", 1),
      Set("remove by empty", "gone", "", 1),
      Remove("remove what is not there", "never-set", 1),
      Case{"null key", "", true, "x", false, 0},
      Set("empty key", "", "x", 0),
      Set("64-byte key", std::string(64, 'k'), "x", 1),
      Set("65-byte key", std::string(65, 'k'), "x", 0),
      Set("key with =", "a=b", "x", 0),
      Set("key with a quote", "a\"b", "x", 0),
      Set("key with a space", "a b", "x", 0),
      Set("key with a tab", "a\tb", "x", 0),
      Set("key with DEL", "a\x7F", "x", 0),
      Set("key with UTF-8", "caf\xC3\xA9", "x", 0),
      Set("key with a backslash", "a\\b", "x", 1),
      Remove("removal under a key that is not valid", "a b", 0),
      Set("1,024-byte value", "long", std::string(1024, 'v'), 1),
      Set("1,025-byte value", "long", std::string(1025, 'w'), 0),
      Set("1,024 bytes of 4-byte UTF-8", "wide", kWidest, 1),
      Set("cut short at the end", "bad", "ab\xC3", 0),
      Set("overlong C0", "bad", "\xC0\xAF", 0),
      Set("overlong C1", "bad", "\xC1\xBF", 0),
      Set("overlong of 3 bytes", "bad", "\xE0\x80\xAF", 0),
      Set("overlong of 4 bytes", "bad", "\xF0\x80\x80\xAF", 0),
      Set("high surrogate", "bad", "\xED\xA0\x80", 0),
      Set("low surrogate", "bad", "\xED\xBF\xBF", 0),
      Set("past U+10FFFF", "bad", "\xF4\x90\x80\x80", 0),
      Set("lead byte F5", "bad", "\xF5\x80\x80\x80", 0),
      Set("byte FF", "bad", "\xFF", 0),
      Set("stray continuation byte", "bad", "a\x80z", 0),
      Set("a sequence cut short inside", "bad", "\xE2\x82z", 0),
      Set("U+10FFFF", "edge", "\xF4\x8F\xBF\xBF", 1),
      Set("U+D7FF and U+E000", "around-surrogates", "\xED\x9F\xBF\xEE\x80\x80", 1),
      Set("every escape", "escapes",
          "back\\slash \"quoted\" tab\there\r\nnext\x01\x1F\x7F caf\xC3\xA9", 1),
  };
  return cases;
}

int RunCase(const Case& c) {
  const int result =
      Annotate(c.NullKey ? nullptr : c.Key.c_str(), c.NullValue ? nullptr : c.Value.c_str());
  if (result != c.Expected)
    Fail("%s: SetAnnotation returned %d, expected %d", c.Label, result, c.Expected);
  return result;
}

int RunCases() {
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  Arm();
  for (const Case& c : AnnotationCases()) RunCase(c);
  // The cases leave 8 keys set: filled to 64, then the 65th refused; a
  // replace and a remove with 64 set are taken, and a new key then takes the
  // freed slot.
  for (int i = 0; i < 64 - 8; ++i) {
    const std::string key = Printed("fill-%d", i);
    RunCase(Set("filling", key, "value of " + key, 1));
  }
  RunCase(Set("the 65th key", "one-too-many", "x", 0));
  RunCase(Set("replace with 64 set", "sentry[release]", "2.0.0", 1));
  RunCase(Remove("remove with 64 set", "fill-3", 1));
  RunCase(Set("a new key in the freed slot", "one-too-many", "now it fits", 1));
  RunCase(Set("the 65th key again", "and-another", "x", 0));
  Request("cases", 0xE0A00001);
  return 0;
}

// --- plain ---------------------------------------------------------------------------

int RunPlain(const wchar_t* variant) {
  const bool set = std::wcscmp(variant, L"set") == 0;
  const bool cleared = std::wcscmp(variant, L"cleared") == 0;
  if (!set && !cleared && std::wcscmp(variant, L"never") != 0) {
    Fail("plain: no variant %ls", variant);
    return 1;
  }
  if (set || cleared) {
    Expect(Annotate("sentry[release]", "3.1.4") == 1, "set sentry[release]");
    Expect(Annotate("channel", "nightly") == 1, "set channel");
    Expect(Annotate("user", "caf\xC3\xA9 \"q\"") == 1, "set user");
  }
  if (cleared) {
    Expect(Annotate("sentry[release]", nullptr) == 1, "remove sentry[release]");
    Expect(Annotate("channel", "") == 1, "remove channel");
    Expect(Annotate("user", nullptr) == 1, "remove user");
  }
  Arm();
  Expect(g_recorder.SetRecordFormat(0) == 1, "SetRecordFormat(0)");
  CaughtFault("format-0");
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  Request("format-1", 0xE0A00002);
  AppendToSummary("handlers\trunning=" + HandlersRunning() + "\n");
  return 0;
}

// --- kinds ---------------------------------------------------------------------------

int RunKinds(const wchar_t* thread) {
  const bool reportThread = std::wcscmp(thread, L"1") == 0;
  SetUnhandledExceptionFilter(HostFilter);
  Expect(g_recorder.SetReportThread(reportThread ? 1 : 0) == 1, "SetReportThread");
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  Expect(Annotate("sentry[release]", "4.0.0-rc.1") == 1, "set sentry[release]");
  Expect(Annotate("sentry[tags][channel]", "beta") == 1, "set the channel");
  Expect(Annotate("escapes", "a\\b \"c\"\r\n\x01 \xE2\x82\xAC") == 1, "set escapes");
  Expect(Annotate("to-go", "soon") == 1, "set to-go");
  Arm();
  CaughtFault("first-chance");
  Request("requested", 0xE0A00003);

  // A replace, a remove, and the table filled with the widest values: the
  // next reports carry it as it is then, at its longest.
  Expect(Annotate("sentry[release]", "4.0.0") == 1, "replace sentry[release]");
  Expect(Annotate("to-go", nullptr) == 1, "remove to-go");
  for (int i = 0; i < 61; ++i) {
    const std::string key = Printed("widest-%d", i);
    Expect(Annotate(key.c_str(), kWidest.c_str()) == 1, "set a widest value");
  }
  Request("requested-full", 0xE0A00004);
  CaughtFault("first-chance-full");

  // Policy 1: the crash's record at its first chance, its dump from the
  // unhandled filter.
  Expect(Annotate("widest-0", "the crash") == 1, "replace widest-0");
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Crash();
}

// --- threads ---------------------------------------------------------------------------

constexpr int kSetters = 4;
constexpr int kSlotsPerSetter = 12;
constexpr int kRaisers = 3;
constexpr int kRaisesEach = 60;
constexpr int kRequestsEach = 2;

volatile LONG StopSetters = 0;
volatile LONG SetsDone = 0;
volatile LONG SetsRefused = 0;
HANDLE Gate;

// The value that setter `setter` gives its `round`: its own name and round,
// then a run of one character (1, 2, 3 or 4 bytes of UTF-8) whose length the
// round picks, then an end mark; annotations_test.py makes the same, so a
// value that is not wholly one round's shows.
std::string SetterValue(int setter, int round) {
  static const char* const kUnits[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  const char* unit = kUnits[round % 4];
  std::string value = Printed("s%dr%d:", setter, round);
  const size_t unitLength = std::strlen(unit);
  const size_t units = (static_cast<size_t>(round) * 97 % 1000) / unitLength;
  for (size_t i = 0; i < units; ++i) value += unit;
  return value + ":end";
}

DWORD WINAPI Setter(void* parameter) {
  const int setter = static_cast<int>(reinterpret_cast<uintptr_t>(parameter));
  WaitForSingleObject(Gate, INFINITE);
  for (int round = 0; StopSetters == 0; ++round) {
    const std::string key = Printed("s%d.k%d", setter, round % kSlotsPerSetter);
    // Every seventh round removes its key instead.
    const std::string value = round % 7 == 6 ? std::string() : SetterValue(setter, round);
    if (g_recorder.SetAnnotation(key.c_str(), value.c_str()) != 1) {
      InterlockedIncrement(&SetsRefused);
    }
    InterlockedIncrement(&SetsDone);
  }
  return 0;
}

DWORD WINAPI Raiser(void* parameter) {
  const auto raiser = static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
  WaitForSingleObject(Gate, INFINITE);
  for (DWORD i = 0; i < kRaisesEach; ++i) {
    const DWORD code = 0xE0A10000u | (raiser << 8) | i;
    NoteReport("raised", code);
    RaiseException(code, 0, 0, nullptr);
  }
  for (DWORD i = 0; i < kRequestsEach; ++i) Request("requested", 0xE0A20000u | (raiser << 8) | i);
  return 0;
}

HANDLE Start(LPTHREAD_START_ROUTINE body, int argument) {
  const HANDLE thread =
      CreateThread(nullptr, 0, body, reinterpret_cast<void*>(uintptr_t(argument)), 0, nullptr);
  if (thread == nullptr) {
    Fail("cannot create a thread");
    ExitProcess(1);
  }
  return thread;
}

void Join(HANDLE thread) {
  if (WaitForSingleObject(thread, kHangTimeoutMs) != WAIT_OBJECT_0) {
    Fail("a thread hangs");
    ExitProcess(1);
  }
  CloseHandle(thread);
}

int RunThreads(const wchar_t* thread) {
  const bool reportThread = std::wcscmp(thread, L"1") == 0;
  Expect(g_recorder.SetReportThread(reportThread ? 1 : 0) == 1, "SetReportThread");
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  // Policy 1: a raise gets its record alone, so that many reports run
  // while the setters do; the reports on request get their dumps.
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  // Fixed pairs around the ones that change, which must read the same in
  // every report.
  for (int i = 0; i < 8; ++i) {
    const std::string key = Printed("fixed-%d", i);
    Expect(Annotate(key.c_str(), Printed("fixed value %d", i).c_str()) == 1, "set fixed");
  }
  Arm();
  Gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE setters[kSetters];
  HANDLE raisers[kRaisers];
  for (int i = 0; i < kSetters; ++i) setters[i] = Start(Setter, i);
  for (int i = 0; i < kRaisers; ++i) raisers[i] = Start(Raiser, i);
  SetEvent(Gate);
  for (HANDLE raiser : raisers) Join(raiser);
  InterlockedExchange(&StopSetters, 1);
  for (HANDLE setter : setters) Join(setter);
  CloseHandle(Gate);
  Expect(SetsRefused == 0, "every setter's call is taken");
  AppendToSummary(Printed("setters\tsets=%ld\trefused=%ld\n", SetsDone, SetsRefused));
  AppendToSummary("handlers\trunning=" + HandlersRunning() + "\n");
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The handler's option taken out, so that each scenario finds its own
  // arguments where it looks for them.
  const wchar_t* handler = nullptr;
  bool handlerDies = false;
  if (argc > 5 &&
      (std::wcscmp(argv[3], L"--handler") == 0 || std::wcscmp(argv[3], L"--handler-dies") == 0)) {
    handler = argv[4];
    handlerDies = std::wcscmp(argv[3], L"--handler-dies") == 0;
    for (int i = 3; i + 2 < argc; ++i) argv[i] = argv[i + 2];
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: annotations_host.exe <module> <work> <scenario> [argument]\n");
    return 2;
  }
  InitializeCriticalSection(&g_summaryLock);
  OpenEmptySymbolSession();  // fast dumps under Wine
  g_work = argv[2];
  while (!g_work.empty() && g_work.back() == L'\\') g_work.pop_back();
  CreateDirectoryW(g_work.c_str(), nullptr);
  CreateDirectoryW(InWork(L"dumps").c_str(), nullptr);
  if (const char* problem = LoadModuleExports(argv[1], g_recorder)) {
    Fail("%s", problem);
    return 1;
  }
  AddVectoredExceptionHandler(0, HostHandler);
  g_recorder.SetLogFileW(InWork(L"annotations.log").c_str());
  g_recorder.SetDumpDirectoryW(InWork(L"dumps").c_str());
  if (handler != nullptr && g_recorder.SetReportProcessW(handler) != 1) {
    Fail("SetReportProcessW refused %s", Utf8(handler).c_str());
    return 1;
  }
  if (handlerDies) {
    const DWORD id = FindHandlerChildren(GetCurrentProcessId()).LastId;
    HoldThreadsOf(id, true);
    FirstReport = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (id == 0 || FirstReport == nullptr ||
        CreateThread(nullptr, 0, EndHandlerInFirstReport,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(id)), 0, nullptr) == nullptr) {
      Fail("cannot hold the handler");
      return 1;
    }
  }
  AppendToSummary(Printed("host\tpid=%lu\n", static_cast<unsigned long>(GetCurrentProcessId())));

  const std::wstring scenario = argv[3];
  const wchar_t* argument = argc > 4 ? argv[4] : L"";
  int result = 2;
  if (scenario == L"cases") {
    result = RunCases();
  } else if (scenario == L"plain") {
    result = RunPlain(argument);
  } else if (scenario == L"kinds") {
    result = RunKinds(argument);
  } else if (scenario == L"threads") {
    result = RunThreads(argument);
  } else {
    std::fprintf(stderr, "annotations_host: no scenario %ls\n", scenario.c_str());
  }
  return g_failures == 0 ? result : 1;
}
