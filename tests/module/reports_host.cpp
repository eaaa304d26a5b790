// A host that uses the report settings as a real application would: it
// catches faults at known sites, crashes for real, installs unhandled-
// exception filters of its own, and asks for reports. Each scenario runs in
// a process of its own, as the last one ends it.
//
// usage: reports_host.exe <module path> <work directory> [--handler <path>] <scenario> [arguments]
//   --handler: every report through the report process, this handler's
//   (SetReportProcessW before the scenario sets anything else)
//   sites <policy> <format> <per process> <per site>   faults caught at two sites, then a crash
//   chain     the unhandled filter installed, chained and put back
//   cycle     a later filter that calls the one it replaced, with the recorder re-armed over it
//   format    format-1 records of faults in the host, in a DLL, at no module, and a raised code
//   missed    a crash whose first chance meets another thread's report
//   request   WriteReport with each kind of settings, from several threads at once, during a report
//   throw     caught C++ throws
//   covered <how>   a library's filter over the recorder's, with the recorder's put back over it
//   recover <how> <armed> <policy> <format>   the host's filter recovers with longjmp or ExitThread
//   continued <armed> <policy> <format> <per process> <per site> <at A> <at B>
//             faults that the host's filter continues, at two sites, then a crash
//   crowd <report thread>   32 threads catch faults at once, then a crash at their site
//   renamed   format-1 records of copies of a DLL loaded one after the other at one base
//   disk-files, disk-crash   reports on a disk that fills (report_disk_cases.cpp)
//
// The host checks what it can see itself (results of the exports, what its
// filters saw) and fails its exit code; a scenario that crashes ends with
// kReachedHostFilter from the host's filter. What it raised, and the
// reference of each record's detail lines, go to <work>\summary.txt, which
// reports_host_test.py holds against the log (<work>\reports.log) and the
// dumps (<work>\dumps).
#include "reports_host.h"

#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstdio>
#include <cwchar>

#include "../crash/fault_sites.h"
#include "common/context_access.h"
#include "common/handler_children.h"
#include "common/symbol_session.h"

ModuleExports g_recorder;
std::wstring g_work;

namespace {

constexpr DWORD kHangTimeoutMs = 120000;  // hang detection only

// --- The summary -----------------------------------------------------------------------

void AppendToFile(const std::wstring& path, const std::string& text) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail("cannot open %s", Utf8(path).c_str());
    return;
  }
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// --- Faults and the host's handler -------------------------------------------------------

HMODULE FaultDll = nullptr;
uint32_t (*DllFaultingRead)(const void*) = nullptr;
const char* DllFaultingReadInstruction = nullptr;

// Each thread's latest exception, kept by thread in a few slots.
struct ThreadSeen {
  volatile DWORD ThreadId;
  Seen Last;
};
ThreadSeen SeenByThread[16];
volatile LONG ThrowsSeen[3];
volatile LONG HostCodesSeen = 0;

ThreadSeen* SlotOf(DWORD thread) {
  for (ThreadSeen& slot : SeenByThread) {
    if (slot.ThreadId == thread) return &slot;
  }
  for (ThreadSeen& slot : SeenByThread) {
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&slot.ThreadId),
                                   static_cast<LONG>(thread), 0) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

volatile DWORD CrashingThread = 0;

bool IsHostFault(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return false;
  const uintptr_t ip = InstructionPointer(context);
  return ip == reinterpret_cast<uintptr_t>(FaultingWriteInstruction) ||
         ip == reinterpret_cast<uintptr_t>(FaultingReadInstruction) ||
         ip == reinterpret_cast<uintptr_t>(DllFaultingReadInstruction) || ip == kBadJumpTarget;
}

// Last in the chain: reached only when the recorder let the exception go on.
LONG CALLBACK HostHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  CONTEXT& context = *pointers->ContextRecord;
  for (DWORD i = 0; i < 3; ++i) {
    if (record.ExceptionCode == 0x20474343u + (i << 24)) InterlockedIncrement(&ThrowsSeen[i]);
  }
  const bool fault = IsHostFault(record, context);
  if (!fault && !IsHostCode(record.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  if (IsHostCode(record.ExceptionCode)) InterlockedIncrement(&HostCodesSeen);
  if (ThreadSeen* slot = SlotOf(GetCurrentThreadId())) {
    slot->Last = Seen{record.ExceptionCode,
                      reinterpret_cast<uintptr_t>(record.ExceptionAddress),
                      &record,
                      record.NumberParameters,
                      {record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0,
                       record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0}};
  }
  if (GetCurrentThreadId() == CrashingThread) return EXCEPTION_CONTINUE_SEARCH;
  if (fault) {
    // Every fault site is a leaf that pushed nothing: returning from it is
    // popping the return address.
    const uintptr_t sp = StackPointer(context);
    SetInstructionPointer(context, *reinterpret_cast<const uintptr_t*>(sp));
    SetStackPointer(context, sp + sizeof(uintptr_t));
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

// --- The host's filter ---------------------------------------------------------------------

volatile LONG FilterCalls = 0;
volatile LONG FilterProbe = 0;

int CountDumps() {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((DumpsPath() + L"\\*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

// A module's identity as the host reads it: the loader's handle, the headers
// through the SDK's own structures, and the loader's file name.
ModuleReference ReferenceOf(uintptr_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    return ModuleReference{false, "", 0, 0, 0};
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) +
                                                             dos->e_lfanew);
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(module, path, MAX_PATH);
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/') name = at + 1;
  }
  return ModuleReference{true, Utf8(name), reinterpret_cast<uintptr_t>(module),
                         nt->FileHeader.TimeDateStamp, nt->OptionalHeader.SizeOfImage};
}

}  // namespace

// --- Shared ------------------------------------------------------------------------------

std::wstring InWork(const std::wstring& name) { return g_work + L"\\" + name; }
std::wstring LogPath() { return InWork(L"reports.log"); }
std::wstring DumpsPath() { return InWork(L"dumps"); }

std::string HexOf(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string RecordHexOf(uintptr_t value) { return RecordHex(value); }

std::string Dec(int64_t value) { return std::to_string(value); }

void Note(const char* kind, std::initializer_list<Field> fields) {
  std::string line = kind;
  for (const Field& field : fields) {
    line += '\t';
    line += field.Key;
    line += '=';
    line += field.Value;
  }
  line += '\n';
  AppendToFile(InWork(L"summary.txt"), line);
}

void LoadFaultDll() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, length);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"fault_sites.dll";
  FaultDll = LoadLibraryW(dll.c_str());
  if (FaultDll == nullptr) {
    Fail("cannot load %s", Utf8(dll).c_str());
    ExitProcess(1);
  }
  DllFaultingRead = reinterpret_cast<uint32_t (*)(const void*)>(
      reinterpret_cast<void*>(GetProcAddress(FaultDll, "FaultingRead")));
  DllFaultingReadInstruction = reinterpret_cast<const char*>(
      reinterpret_cast<void*>(GetProcAddress(FaultDll, "FaultingReadInstruction")));
  if (DllFaultingRead == nullptr || DllFaultingReadInstruction == nullptr) {
    Fail("fault_sites.dll lacks FaultingRead or FaultingReadInstruction");
    ExitProcess(1);
  }
}

uintptr_t FaultSite(FaultKind kind) {
  switch (kind) {
    case FaultKind::kHostWrite:
      return reinterpret_cast<uintptr_t>(FaultingWriteInstruction);
    case FaultKind::kHostRead:
      return reinterpret_cast<uintptr_t>(FaultingReadInstruction);
    case FaultKind::kDllRead:
      return reinterpret_cast<uintptr_t>(DllFaultingReadInstruction);
    case FaultKind::kBadJump:
      return kBadJumpTarget;
  }
  return 0;
}

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kHostWrite:
      return "host-write";
    case FaultKind::kHostRead:
      return "host-read";
    case FaultKind::kDllRead:
      return "dll-read";
    case FaultKind::kBadJump:
      return "bad-jump";
  }
  return "?";
}

void Fault(FaultKind kind, bool crash) {
  if (crash) CrashingThread = GetCurrentThreadId();
  switch (kind) {
    case FaultKind::kHostWrite:
      FaultingWrite(reinterpret_cast<void*>(kHostWriteTarget));
      break;
    case FaultKind::kHostRead:
      FaultingRead(reinterpret_cast<const void*>(kHostReadTarget));
      break;
    case FaultKind::kDllRead:
      DllFaultingRead(reinterpret_cast<const void*>(kDllReadTarget));
      break;
    case FaultKind::kBadJump: {
      void (*volatile nowhere)() = reinterpret_cast<void (*)()>(kBadJumpTarget);
      nowhere();
      break;
    }
  }
  if (crash) {
    Fail("the crash of %s returned", FaultName(kind));
    ExitProcess(1);
  }
}

bool IsHostCode(DWORD code) { return (code & 0xFFF00000u) == 0xE0F00000u; }

void RaiseCaught(DWORD code) { RaiseException(code, 0, 0, nullptr); }

Seen LastSeen() {
  const ThreadSeen* slot = SlotOf(GetCurrentThreadId());
  return slot != nullptr ? slot->Last : Seen{};
}

LONG SeenCount(DWORD code) {
  for (DWORD i = 0; i < 3; ++i) {
    if (code == 0x20474343u + (i << 24)) return ThrowsSeen[i];
  }
  return IsHostCode(code) ? HostCodesSeen : 0;
}

void InstallHostHandler() { AddVectoredExceptionHandler(0, HostHandler); }

void NoteRaise(const char* label, const char* kind, const Seen& seen) {
  NoteRaiseIn(label, kind, seen, ReferenceOf(seen.Address));
}

void NoteRaiseIn(const char* label, const char* kind, const Seen& seen,
                 const ModuleReference& module) {
  const bool access =
      (seen.Code == EXCEPTION_ACCESS_VIOLATION || seen.Code == EXCEPTION_IN_PAGE_ERROR) &&
      seen.Parameters >= 2;
  // Absent fields are noted as "-".
  Note("raise", {{"label", label},
                 {"kind", kind},
                 {"code", HexOf(seen.Code)},
                 {"tid", Dec(GetCurrentThreadId())},
                 {"addr", RecordHexOf(seen.Address)},
                 {"module", module.InModule ? module.Name : "none"},
                 {"offset", module.InModule ? HexOf(seen.Address - module.Base) : "-"},
                 {"stamp", module.InModule ? HexOf(module.TimeDateStamp) : "-"},
                 {"size", module.InModule ? HexOf(module.SizeOfImage) : "-"},
                 {"access", access ? HexOf(seen.Parameter[0]) : "-"},
                 {"target", access ? HexOf(seen.Parameter[1]) : "-"}});
}

void NoteRecorderModule() {
  const ModuleReference module = ReferenceOf(reinterpret_cast<uintptr_t>(g_recorder.Module));
  Note("recorder", {{"module", module.Name},
                    {"base", RecordHexOf(module.Base)},
                    {"stamp", HexOf(module.TimeDateStamp)},
                    {"size", HexOf(module.SizeOfImage)}});
}

void NoteHandlerRunning() {
  Note("handler", {{"running", Dec(FindHandlerChildren(GetCurrentProcessId()).Count)}});
}

void NoteCrash() {
  Note("crash", {{"label", "host-write"},
                 {"site", RecordHexOf(FaultSite(FaultKind::kHostWrite))},
                 {"tid", Dec(GetCurrentThreadId())}});
}

LONG WINAPI HostFilter(EXCEPTION_POINTERS* pointers) {
  const LONG calls = InterlockedIncrement(&FilterCalls);
  if (FilterProbe != 0) return kProbeResult;
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const Seen seen = LastSeen();
  Note("filter", {{"calls", Dec(calls)},
                  {"code", HexOf(record.ExceptionCode)},
                  {"addr", RecordHexOf(reinterpret_cast<uintptr_t>(record.ExceptionAddress))},
                  {"tid", Dec(GetCurrentThreadId())},
                  {"same-record", seen.Record == &record ? "1" : "0"},
                  {"dumps", Dec(CountDumps())},
                  {"handlers", Dec(FindHandlerChildren(GetCurrentProcessId()).Count)}});
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(g_failures == 0 ? kReachedHostFilter : 1);
}

void SetHostFilterProbeMode(bool probe) { InterlockedExchange(&FilterProbe, probe ? 1 : 0); }
LONG HostFilterCalls() { return FilterCalls; }

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(HostFilter);
  SetUnhandledExceptionFilter(current);
  return current;
}

// --- Other threads --------------------------------------------------------------------------

using LockLoaderLock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderLock = LONG(NTAPI*)(ULONG, ULONG_PTR);

LoaderLockHolder::LoaderLockHolder()
    : hold_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_(Start(Run, this)) {}

LoaderLockHolder::~LoaderLockHolder() {
  Release();
  Join(thread_, "the loader lock holder");
  CloseHandle(hold_);
  CloseHandle(held_);
  CloseHandle(release_);
}

void LoaderLockHolder::Hold() {
  SetEvent(hold_);
  if (WaitForSingleObject(held_, kHangTimeoutMs) != WAIT_OBJECT_0) {
    Fail("the loader lock was not taken");
    ExitProcess(1);
  }
}

void LoaderLockHolder::Release() {
  // Without a hold the thread ends at once.
  SetEvent(hold_);
  SetEvent(release_);
}

DWORD WINAPI LoaderLockHolder::Run(void* self) {
  auto* holder = static_cast<LoaderLockHolder*>(self);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto lock = reinterpret_cast<LockLoaderLock>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  const auto unlock = reinterpret_cast<UnlockLoaderLock>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  WaitForSingleObject(holder->hold_, INFINITE);
  if (WaitForSingleObject(holder->release_, 0) == WAIT_OBJECT_0) return 0;
  ULONG_PTR cookie = 0;
  lock(0, nullptr, &cookie);
  SetEvent(holder->held_);
  WaitForSingleObject(holder->release_, INFINITE);
  unlock(0, cookie);
  return 0;
}

HANDLE Start(LPTHREAD_START_ROUTINE body, void* argument) {
  const HANDLE thread = CreateThread(nullptr, 0, body, argument, 0, nullptr);
  if (thread == nullptr) {
    Fail("cannot create a thread");
    ExitProcess(1);
  }
  return thread;
}

DWORD Join(HANDLE thread, const char* what) {
  if (WaitForSingleObject(thread, kHangTimeoutMs) != WAIT_OBJECT_0) {
    Fail("%s hangs", what);
    ExitProcess(1);
  }
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

bool AwaitFlag(volatile LONG& flag, DWORD timeoutMs) {
  for (DWORD waited = 0; flag == 0 && waited < timeoutMs; waited += 1) Sleep(1);
  return flag != 0;
}

LONGLONG LogSize() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LogPath().c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The handler's option taken out, so that each scenario finds its own
  // arguments where it looks for them.
  const wchar_t* handler = nullptr;
  if (argc > 5 && std::wcscmp(argv[3], L"--handler") == 0) {
    handler = argv[4];
    for (int i = 3; i + 2 < argc; ++i) argv[i] = argv[i + 2];
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: reports_host.exe <module> <work> [--handler <path>] <scenario> "
                 "[arguments]\n");
    return 2;
  }
  OpenEmptySymbolSession();  // fast dumps under Wine
  g_work = argv[2];
  while (!g_work.empty() && g_work.back() == L'\\') g_work.pop_back();
  CreateDirectoryW(g_work.c_str(), nullptr);
  CreateDirectoryW(DumpsPath().c_str(), nullptr);
  if (const char* problem = LoadModuleExports(argv[1], g_recorder)) {
    Fail("%s", problem);
    return 1;
  }
  LoadFaultDll();
  InstallHostHandler();
  g_recorder.SetLogFileW(LogPath().c_str());
  g_recorder.SetDumpDirectoryW(DumpsPath().c_str());
  g_recorder.SetMiniDumpType(0);
  if (handler != nullptr && g_recorder.SetReportProcessW(handler) != 1) {
    Fail("SetReportProcessW refused %s", Utf8(handler).c_str());
    return 1;
  }
  Note("host", {{"pid", Dec(GetCurrentProcessId())},
                {"main", Dec(GetCurrentThreadId())},
                {"handler", handler != nullptr ? "1" : "0"}});

  struct Scenario {
    const wchar_t* Name;
    int (*Run)(int, wchar_t**);
  };
  const Scenario scenarios[] = {
      {L"sites", RunSites},          {L"chain", RunChain},          {L"cycle", RunCycle},
      {L"format", RunFormat},        {L"missed", RunMissed},        {L"request", RunRequest},
      {L"throw", RunThrow},          {L"covered", RunCovered},      {L"recover", RunRecover},
      {L"continued", RunContinued},  {L"crowd", RunCrowd},          {L"renamed", RunRenamed},
      {L"disk-files", RunDiskFiles}, {L"disk-crash", RunDiskCrash},
  };
  for (const Scenario& s : scenarios) {
    if (std::wcscmp(argv[3], s.Name) == 0) {
      const int result = s.Run(argc, argv);
      return g_failures == 0 ? result : 1;
    }
  }
  std::fprintf(stderr, "reports_host: no scenario %ls\n", argv[3]);
  return 2;
}
