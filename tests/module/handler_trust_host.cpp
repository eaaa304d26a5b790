// The handler as a host that is not the recorder meets it: command lines no
// host makes, objects that do not check out, and, once it runs, requests a
// host never makes (replayed, of a thread not its host's, with pointers to
// nowhere, with unknown files) and settings that would steer its writes out
// of the host's folders, and annotations whose store, copies and pairs no
// recorder writes. The host plays the recorder's part itself, with the
// section's layout, the annotations' store and the command line of the same
// sources, and prints what the handler did; the driver holds that and the
// files against what the handler must and must not do.
//
//   handler_trust_host <handler> <work>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "crash/pure/handler_command_line.h"
#include "crash/pure/handover_section.h"
#include "crash/state/annotation_store.h"

namespace {

constexpr DWORD kAnswerBoundMs = 15000;
// How long a request the handler must refuse is given before it counts as
// refused: a served one takes tens of milliseconds.
constexpr DWORD kRefusalWaitMs = 800;

const wchar_t* handlerPath;
const wchar_t* workFolder;
DWORD handlerThreadId;

[[noreturn]] void Fail(const char* what) {
  std::printf("FAIL %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

uint64_t Value(HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

// Starts the handler with `line` (made inheritable: `handed`); its exit
// code once it ends within the bound, or STILL_ACTIVE.
DWORD ExitOfStart(wchar_t* line, const HANDLE* handed, DWORD count, HANDLE* process = nullptr) {
  for (DWORD i = 0; i < count; ++i) SetHandleInformation(handed[i], HANDLE_FLAG_INHERIT, 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(handlerPath, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &started);
  for (DWORD i = 0; i < count; ++i) SetHandleInformation(handed[i], HANDLE_FLAG_INHERIT, 0);
  Require(ok != 0, "CreateProcessW");
  CloseHandle(started.hThread);
  handlerThreadId = started.dwThreadId;
  if (process != nullptr) {
    *process = started.hProcess;
    return STILL_ACTIVE;
  }
  WaitForSingleObject(started.hProcess, kAnswerBoundMs);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return code;
}

struct Objects {
  HANDLE Section;
  HandoverSection* View;
  HANDLE Host;
  HANDLE Work;
  HANDLE Done;
};

Objects Make() {
  Objects o{};
  o.Section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 sizeof(HandoverSection), nullptr);
  Require(o.Section != nullptr, "CreateFileMappingW");
  o.View = static_cast<HandoverSection*>(
      MapViewOfFile(o.Section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(HandoverSection)));
  Require(o.View != nullptr, "MapViewOfFile");
  Require(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &o.Host,
                          PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, 0) != 0,
          "DuplicateHandle");
  o.Work = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  o.Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Require(o.Work != nullptr && o.Done != nullptr, "CreateEventW");
  HandoverSection& s = *o.View;
  s.Magic = kHandoverMagic;
  s.Version = kHandoverVersion;
  s.Size = sizeof(HandoverSection);
  s.HostProcessId = GetCurrentProcessId();
  s.PointerBytes = sizeof(void*);
  s.StartNonce = 0x1234567u;
  return o;
}

void Line(wchar_t (&line)[kHandlerCommandLineCapacity], const Objects& o, uint32_t version) {
  const HandlerHandles handles{Value(o.Section), Value(o.Host), Value(o.Work), Value(o.Done)};
  Require(
      FormatHandlerCommandLine(reinterpret_cast<char16_t(&)[kHandlerCommandLineCapacity]>(line),
                               reinterpret_cast<const char16_t*>(handlerPath), version, handles),
      "FormatHandlerCommandLine");
}

void SetPath(char16_t (&into)[kHandoverPathCapacity], const wchar_t* path) {
  for (size_t i = 0; i < kHandoverPathCapacity; ++i) into[i] = 0;
  for (size_t i = 0; path[i] != 0 && i + 1 < kHandoverPathCapacity; ++i) into[i] = path[i];
}

void SetSettings(HandoverSection& s, const wchar_t* log, const wchar_t* dumps,
                 const wchar_t* prefix) {
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.Settings.Version));
  SetPath(s.Settings.LogPath, log);
  SetPath(s.Settings.DumpDirectory, dumps);
  for (size_t i = 0; i < kHandoverPrefixCapacity; ++i) s.Settings.ProcessNamePrefix[i] = 0;
  for (size_t i = 0; prefix[i] != 0; ++i) s.Settings.ProcessNamePrefix[i] = prefix[i];
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.Settings.Version));
}

// The request's exception: a real context of this thread, a code of ours.
CONTEXT context;
EXCEPTION_RECORD record;
EXCEPTION_POINTERS pointers;

// The annotations' store that the section names, as no recorder writes it.
AnnotationStore Forged;

void SetPair(AnnotationPair& pair, const char* key, const char* value) {
  pair.KeyLength = static_cast<uint32_t>(std::strlen(key));
  pair.ValueLength = static_cast<uint32_t>(std::strlen(value));
  std::memcpy(pair.Key, key, pair.KeyLength);
  std::memcpy(pair.Value, value, pair.ValueLength);
}

// Asks for `files` with `sequence` (each its own report, naming the copy of
// the annotations `annotations`); true when the handler answered it within
// `waitMs`.
bool Ask(const Objects& o, int32_t sequence, uint32_t files, uint32_t threadId, uint64_t address,
         DWORD waitMs, int32_t annotations = -1) {
  HandoverRequest& r = o.View->Request;
  r.Report = static_cast<uint32_t>(sequence);
  r.AnnotationCopy = annotations;
  r.ThreadId = threadId;
  r.Files = files;
  r.Origin = 2;
  r.PointersAddress = address;
  r.SystemTime = 0;
  r.GivenTime = CrashTime{
      2026, 12, 4, 31, 12, 0, 0, static_cast<uint16_t>(static_cast<uint32_t>(sequence) % 1000)};
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&r.Sequence), sequence);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&r.State), kHandoverRequested);
  SetEvent(o.Work);
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < waitMs) {
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&r.State), 0, 0) ==
        kHandoverServed) {
      return o.View->Answer.Sequence == sequence;
    }
    WaitForSingleObject(o.Done, 10);
  }
  // Not answered: left, as the recorder leaves a request after its bound.
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&r.State), kHandoverLeft);
  return false;
}

void Print(const char* what, bool served, const Objects& o) {
  std::printf("%s served=%d log=%d dump=%d\n", what, served ? 1 : 0,
              served ? o.View->Answer.Log : -1, served ? o.View->Answer.Dump : -1);
}

DWORD WINAPI Idle(void*) {
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 3) Fail("usage: handler_trust_host <handler> <work>");
  handlerPath = argv[1];
  workFolder = argv[2];

  // --- the start ---
  Objects o = Make();
  const HANDLE handed[] = {o.Section, o.Host, o.Work, o.Done};
  wchar_t line[kHandlerCommandLineCapacity];
  wchar_t bare[] = L"\"handler.exe\"";
  std::printf("start bare exit=%lu\n", ExitOfStart(bare, handed, 4));
  wchar_t word[] = L"\"handler.exe\" orvanthel-handler 1 4 8 c";
  std::printf("start short exit=%lu\n", ExitOfStart(word, handed, 4));
  Line(line, o, kHandoverVersion + 1);
  std::printf("start other-version exit=%lu\n", ExitOfStart(line, handed, 4));
  // Handles the handler does not hold: nothing inherited.
  Line(line, o, kHandoverVersion);
  std::printf("start not-inherited exit=%lu\n", ExitOfStart(line, handed, 0));
  // The section of another layout, and of another host.
  o.View->Magic = 0;
  std::printf("start other-magic exit=%lu\n", ExitOfStart(line, handed, 4));
  o.View->Magic = kHandoverMagic;
  o.View->HostProcessId = GetCurrentProcessId() + 4;
  std::printf("start other-host exit=%lu\n", ExitOfStart(line, handed, 4));
  o.View->HostProcessId = GetCurrentProcessId();
  // A host of the other bitness.
  o.View->PointerBytes = sizeof(void*) == 8 ? 4 : 8;
  std::printf("start other-bitness exit=%lu\n", ExitOfStart(line, handed, 4));
  o.View->PointerBytes = sizeof(void*);
  std::printf("answers_refused=%ld\n", static_cast<long>(o.View->StartAnswer));

  wchar_t log[MAX_PATH], dumps[MAX_PATH];
  _snwprintf(log, MAX_PATH, L"%ls\\log.txt", workFolder);
  _snwprintf(dumps, MAX_PATH, L"%ls\\dumps", workFolder);
  SetSettings(*o.View, log, dumps, L"trust.exe-");
  o.View->HostTables[kHostTableAnnotations] =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&Forged));
  HANDLE handler = nullptr;
  ExitOfStart(line, handed, 4, &handler);
  const ULONGLONG start = GetTickCount64();
  while (o.View->StartAnswer != HandoverStartAnswer(o.View->StartNonce) &&
         GetTickCount64() - start < kAnswerBoundMs) {
    WaitForSingleObject(o.Done, 10);
  }
  std::printf("answered=%d\n", o.View->StartAnswer == HandoverStartAnswer(o.View->StartNonce));

  // --- the requests ---
  RtlCaptureContext(&context);
  record.ExceptionCode = 0xE0F17040;
  record.ExceptionAddress = reinterpret_cast<void*>(context.ContextFlags);  // any value
  pointers = EXCEPTION_POINTERS{&record, &context};
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&pointers));
  const DWORD self = GetCurrentThreadId();
  const uint32_t both = kHandoverRecord | kHandoverDump;
  Print("first", Ask(o, 5, both, self, address, kAnswerBoundMs), o);
  Print("replayed", Ask(o, 5, both, self, address, kRefusalWaitMs), o);
  Print("older", Ask(o, 4, both, self, address, kRefusalWaitMs), o);
  Print("other-process-thread", Ask(o, 6, both, 4, address, kRefusalWaitMs), o);
  Print("handler-thread", Ask(o, 7, both, handlerThreadId, address, kRefusalWaitMs), o);
  Print("nowhere", Ask(o, 8, both, self, 0x10, kRefusalWaitMs), o);
  Print("unaligned", Ask(o, 9, both, self, address + 1, kRefusalWaitMs), o);
  Print("unknown-files", Ask(o, 10, both | 0x100, self, address, kRefusalWaitMs), o);
  Print("no-files", Ask(o, 11, 0, self, address, kRefusalWaitMs), o);
  // Another thread of the host is as good as the faulting one.
  const HANDLE idle = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
  Print("other-host-thread",
        Ask(o, 12, kHandoverRecord, GetThreadId(idle), address, kAnswerBoundMs), o);
  // Settings that would steer a write elsewhere: served, nothing written.
  SetSettings(*o.View, L"\\\\.\\NUL", dumps, L"trust.exe-");
  Print("device-log", Ask(o, 13, kHandoverRecord, self, address, kAnswerBoundMs), o);
  SetSettings(*o.View, log, L"\\\\?\\Z:\\tmp", L"trust.exe-");
  Print("device-dumps", Ask(o, 14, kHandoverDump, self, address, kAnswerBoundMs), o);
  SetSettings(*o.View, log, dumps, L"..\\..\\escaped-");
  Print("escaping-prefix", Ask(o, 15, kHandoverDump, self, address, kAnswerBoundMs), o);
  _snwprintf(log, MAX_PATH, L"%ls\\log.txt:stream", workFolder);
  SetSettings(*o.View, log, dumps, L"trust.exe-");
  Print("stream-log", Ask(o, 16, kHandoverRecord, self, address, kAnswerBoundMs), o);
  // A setter that never finishes: the handler does not wait for it for ever.
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&o.View->Settings.Version));
  Print("torn-settings", Ask(o, 17, kHandoverRecord, self, address, kAnswerBoundMs), o);
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&o.View->Settings.Version));
  _snwprintf(log, MAX_PATH, L"%ls\\log.txt", workFolder);
  SetSettings(*o.View, log, dumps, L"trust.exe-");
  // Wrapping past the largest sequence is still after it.
  Print("last", Ask(o, 0x7FFFFFFF, both, self, address, kAnswerBoundMs), o);
  Print("wrapped",
        Ask(o, static_cast<int32_t>(0x80000000u), kHandoverRecord, self, address, kAnswerBoundMs),
        o);

  // Annotations no recorder writes: what checks out is carried (in format 1's
  // lines and the dump's stream), the rest left out, and nothing waits.
  const uint32_t detailed = kHandoverRecord | kHandoverDetails | kHandoverDump;
  int32_t next = static_cast<int32_t>(0x80000001u);
  // A count past the table, a key's length past its bound, a value that is
  // not UTF-8, unused slots: the good pairs alone.
  Forged.Current = 1;
  Forged.Sequence[1] = 2;
  Forged.Copies[1].Count = 0xFFFFFFFFu;
  SetPair(Forged.Copies[1].Pairs[0], "good", "value");
  SetPair(Forged.Copies[1].Pairs[1], "long", "x");
  Forged.Copies[1].Pairs[1].KeyLength = 9999;
  SetPair(Forged.Copies[1].Pairs[2], "bad-utf8", "\xC3");
  SetPair(Forged.Copies[1].Pairs[3], "second", "ok \"quoted\"");
  Print("annotations-forged", Ask(o, next++, detailed, self, address, kAnswerBoundMs), o);
  // The copy the request names, not the current one.
  Forged.Copies[2].Count = 1;
  SetPair(Forged.Copies[2].Pairs[0], "current", "not named");
  Forged.Current = 2;
  Print("annotations-named", Ask(o, next++, detailed, self, address, kAnswerBoundMs, 1), o);
  // No such copy, current or named; a copy whose setter never finishes.
  Print("annotations-no-copy", Ask(o, next++, detailed, self, address, kAnswerBoundMs, 77), o);
  Forged.Current = 99;
  Print("annotations-no-current", Ask(o, next++, detailed, self, address, kAnswerBoundMs), o);
  Forged.Sequence[1] = 3;
  Print("annotations-torn", Ask(o, next++, detailed, self, address, kAnswerBoundMs, 1), o);

  // --- the stop ---
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&o.View->Stop), 1);
  SetEvent(o.Work);
  const bool ended = WaitForSingleObject(handler, 5000) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(handler, &code);
  std::printf("stopped ended=%d exit=%lu\n", ended ? 1 : 0, code);
  std::printf("done\n");
  return 0;
}
