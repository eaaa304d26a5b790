// A host as a real application meets the module: loaded by path, every export
// looked up by name and by ordinal, configured, armed and crashed on purpose,
// then unloaded while armed. Each exception is continued by the host's own
// vectored handler, registered before the module arms, so the module's
// handler must have run ahead of it and let the exception go on unchanged.
//
// usage: module_host.exe <module path> <empty work directory>
//
// What the host checks itself (results of the exports, what its own handler
// saw) fails the exit code. What it raised, where the record and the dump
// are expected, and the registers that its handler saw go to summary.txt in
// the work directory, which module_host_test.py holds against the log and
// dump files.
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_failures.h"

namespace {

using ArmFn = int(WINAPI*)();
using SetAnsiFn = void(WINAPI*)(const char*);
using SetWideFn = void(WINAPI*)(const wchar_t*);
using SetTypeFn = void(WINAPI*)(DWORD);

struct Module {
  HMODULE handle = nullptr;
  ArmFn Register = nullptr;
  ArmFn Unregister = nullptr;
  SetAnsiFn SetLogFileA = nullptr;
  SetWideFn SetLogFileW = nullptr;
  SetAnsiFn SetDumpDirectoryA = nullptr;
  SetWideFn SetDumpDirectoryW = nullptr;
  SetTypeFn SetMiniDumpType = nullptr;
};

const wchar_t kModuleName[] = L"Quendrix.Orvanthel.Framework.Native.dll";

std::wstring g_work;    // the work directory, no trailing backslash
std::string g_summary;  // UTF-8 lines, tab-separated key=value fields

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

std::wstring Full(const std::wstring& relative) { return g_work + L"\\" + relative; }

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

// --- The fault with known registers -----------------------------------------

// Loads known values into the six general registers and the flags, then
// writes to address 0x10. The host's handler moves Eip on to AfterFault.
extern "C" void RaiseAccessViolationWithKnownRegisters();
extern "C" char FaultingInstruction[];
extern "C" char AfterFault[];
asm(R"(
    .text
    .globl _RaiseAccessViolationWithKnownRegisters
_RaiseAccessViolationWithKnownRegisters:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    pushl $0x8D7
    popfl
    movl $0xA1A2A3A4, %eax
    movl $0xB1B2B3B4, %ebx
    movl $0xC1C2C3C4, %ecx
    movl $0xD1D2D3D4, %edx
    movl $0x51525354, %esi
    movl $0x0D1D2D3D, %edi
    .globl _FaultingInstruction
_FaultingInstruction:
    movl %eax, 0x10
    .globl _AfterFault
_AfterFault:
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// OF SF ZF AF PF CF set by the fault routine; bit 1 always reads as set.
constexpr DWORD kFaultFlags = 0x8D7;

// --- The host's own handler ---------------------------------------------------

struct Seen {
  DWORD code;
  DWORD address;
  CONTEXT context;
  LONGLONG logSizeInHandler;
};

const char* g_step = "start";  // named in notes, to tell where a stray exception came from
volatile LONG g_expecting = 0;
DWORD g_expectedCode = 0;
DWORD g_mainThread = 0;
std::wstring g_expectedLog;  // full path whose size the handler reads, or empty
int g_seenCount = 0;
Seen g_seen{};

LONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

LONG CALLBACK HostHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  CONTEXT* const context = pointers->ContextRecord;
  if (g_expecting == 0 || code != g_expectedCode || GetCurrentThreadId() != g_mainThread) {
    std::fprintf(stderr, "note: host handler passes on exception %08lx at %p during %s\n",
                 static_cast<unsigned long>(code), pointers->ExceptionRecord->ExceptionAddress,
                 g_step);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (code == EXCEPTION_ACCESS_VIOLATION &&
      context->Eip != reinterpret_cast<DWORD>(FaultingInstruction)) {
    std::fprintf(stderr, "note: access violation elsewhere, at %08lx\n",
                 static_cast<unsigned long>(context->Eip));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ++g_seenCount;
  g_seen.code = code;
  g_seen.address = reinterpret_cast<DWORD>(pointers->ExceptionRecord->ExceptionAddress);
  g_seen.context = *context;
  // The module runs first, so a record it writes is already in the file.
  g_seen.logSizeInHandler = FileSize(g_expectedLog);
  if (code == EXCEPTION_ACCESS_VIOLATION) context->Eip = reinterpret_cast<DWORD>(AfterFault);
  if (code == EXCEPTION_BREAKPOINT) context->Eip = g_seen.address + 1;  // over the int3
  return EXCEPTION_CONTINUE_EXECUTION;
}

// --- Raising and noting --------------------------------------------------------

// Where the module should put one exception: a log file and a dump location
// relative to the work directory. "-" means nowhere.
struct Expected {
  bool recorded;
  std::wstring log;       // log file, or "-"
  std::wstring dumps;     // dump directory ("cwd" is the current directory), or "-"
  std::wstring dumpFile;  // an exact dump file name instead of a directory
};

Expected Recorded(const std::wstring& log, const std::wstring& dumps) {
  return {true, log, dumps, L""};
}
const Expected kNotRecorded{false, L"-", L"-", L""};

// The selectors are noted as the 16 bits they are; Wine leaves junk above
// them in raised contexts.
void NoteRaise(const char* label, DWORD code, const Expected& expected) {
  const CONTEXT& c = g_seen.context;
  char registers[512];
  std::snprintf(registers, sizeof registers,
                "addr=%08lx\teax=%08lx\tebx=%08lx\tecx=%08lx\tedx=%08lx\tesi=%08lx\tedi=%08lx\t"
                "eip=%08lx\tesp=%08lx\tebp=%08lx\tefl=%08lx\tcs=%04lx\tss=%04lx\tds=%04lx\t"
                "es=%04lx\tfs=%04lx\tgs=%04lx",
                static_cast<unsigned long>(g_seen.address), c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi,
                c.Edi, c.Eip, c.Esp, c.Ebp, c.EFlags, c.SegCs & 0xFFFF, c.SegSs & 0xFFFF,
                c.SegDs & 0xFFFF, c.SegEs & 0xFFFF, c.SegFs & 0xFFFF, c.SegGs & 0xFFFF);
  g_summary += "raise\tlabel=" + std::string(label) + "\tcode=" + Hex(code) +
               "\trecorded=" + (expected.recorded ? "1" : "0") + "\tlog=" + Utf8(expected.log) +
               (expected.dumpFile.empty() ? "\tdumps=" + Utf8(expected.dumps)
                                          : "\tdumpfile=" + Utf8(expected.dumpFile)) +
               "\ttid=" + std::to_string(GetCurrentThreadId()) + "\t" + registers + "\n";
}

void BeginRaise(DWORD code, const Expected& expected) {
  g_expectedCode = code;
  g_expectedLog = expected.log == L"-" ? std::wstring() : Full(expected.log);
  g_seenCount = 0;
  g_seen = Seen{};
  g_expecting = 1;
}

void EndRaise(const char* label, DWORD code, const Expected& expected, LONGLONG logSizeBefore) {
  g_expecting = 0;
  const unsigned long shown = code;
  if (g_seenCount != 1) {
    Fail("%s %08lx: the host's handler saw it %d times, expected once", label, shown, g_seenCount);
  }
  if (expected.recorded && expected.log != L"-" && !(g_seen.logSizeInHandler > logSizeBefore)) {
    Fail("%s %08lx: the record was not in the log when the host's handler ran", label, shown);
  }
  if (!expected.recorded && g_seen.logSizeInHandler != logSizeBefore) {
    Fail("%s %08lx: the log changed for an exception that is not recorded", label, shown);
  }
  NoteRaise(label, code, expected);
}

// Raises `code` with RaiseException; the host's handler continues it.
void Raise(const char* label, DWORD code, const Expected& expected) {
  // The notifications that Wine itself looks into get well-formed arguments.
  static const char kText[] = "module host\n";
  static const wchar_t kWideText[] = L"module host\n";
  ULONG_PTR arguments[4] = {};
  DWORD count = 0;
  if (code == 0x40010006) {
    arguments[0] = sizeof kText;
    arguments[1] = reinterpret_cast<ULONG_PTR>(kText);
    count = 2;
  } else if (code == 0x4001000A) {
    arguments[0] = sizeof kWideText / sizeof kWideText[0];
    arguments[1] = reinterpret_cast<ULONG_PTR>(kWideText);
    count = 2;
  } else if (code == 0x406D1388) {
    arguments[0] = 0x1000;
    arguments[1] = reinterpret_cast<ULONG_PTR>(kText);
    arguments[2] = static_cast<ULONG_PTR>(-1);
    count = 4;
  }
  const LONGLONG before = FileSize(expected.log == L"-" ? std::wstring() : Full(expected.log));
  BeginRaise(code, expected);
  if (code == EXCEPTION_BREAKPOINT) {
    // Wine steps Eip back by one for every breakpoint, raised or not, so
    // this one comes from a real int3 that the handler can step over.
    asm volatile("int3");
  } else {
    RaiseException(code, 0, count, count != 0 ? arguments : nullptr);
  }
  EndRaise(label, code, expected, before);
}

void RaiseAccessViolation(const char* label, const Expected& expected) {
  const LONGLONG before = FileSize(expected.log == L"-" ? std::wstring() : Full(expected.log));
  BeginRaise(EXCEPTION_ACCESS_VIOLATION, expected);
  RaiseAccessViolationWithKnownRegisters();
  EndRaise(label, EXCEPTION_ACCESS_VIOLATION, expected, before);
  const CONTEXT& c = g_seen.context;
  const bool registersAsSet = c.Eax == 0xA1A2A3A4 && c.Ebx == 0xB1B2B3B4 && c.Ecx == 0xC1C2C3C4 &&
                              c.Edx == 0xD1D2D3D4 && c.Esi == 0x51525354 && c.Edi == 0x0D1D2D3D &&
                              (c.EFlags & kFaultFlags) == kFaultFlags;
  if (!registersAsSet) Fail("%s: the host's handler did not see the registers as set", label);
}

// --- Paths --------------------------------------------------------------------

void MakeDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("cannot create directory %s", Utf8(path).c_str());
  }
}

// A path relative to the work directory whose full form is exactly `units`
// long: `tag` and then components of at most 100 letters (a file system
// limits one component). The directories above the last component are
// created; the last one is not.
std::wstring PathOfLength(const std::wstring& tag, size_t units) {
  std::wstring relative = tag;
  MakeDirectory(Full(relative));
  for (;;) {
    const size_t remaining = units - Full(relative).size() - 1;
    if (Full(relative).size() + 2 > units) {
      Fail("the work directory is too long for a %u-unit path", static_cast<unsigned>(units));
      return relative;
    }
    if (remaining <= 100) return relative + L"\\" + std::wstring(remaining, L'f');
    relative += L"\\" + std::wstring(90, L'd');
    MakeDirectory(Full(relative));
  }
}

// Memory that ends where an inaccessible page begins, so that a setter that
// reads one unit past what it may examine faults.
char* BytesBeforeGuardPage(size_t bytes) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  char* const base = static_cast<char*>(
      VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  VirtualProtect(base + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
  return base + info.dwPageSize - bytes;
}

// The ANSI code page form of `text`, or empty when the code page lacks one
// of its characters.
std::string ToAnsi(const std::wstring& text) {
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, &lossy);
  return lossy ? std::string() : out;
}

// --- The module -----------------------------------------------------------------

template <typename Fn>
Fn Resolve(HMODULE module, const char* name, WORD ordinal) {
  const FARPROC byName = GetProcAddress(module, name);
  const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  if (byName == nullptr) Fail("export %s not found by name", name);
  if (byName != byOrdinal) Fail("export %s is not ordinal %u", name, ordinal);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(byName));
}

Module Load(const wchar_t* path) {
  Module m;
  m.handle = LoadLibraryW(path);
  if (m.handle == nullptr) {
    Fail("LoadLibraryW failed: %lu", GetLastError());
    return m;
  }
  m.Register = Resolve<ArmFn>(m.handle, "RegisterExceptionHandler", 1);
  m.Unregister = Resolve<ArmFn>(m.handle, "UnregisterExceptionHandler", 2);
  m.SetLogFileA = Resolve<SetAnsiFn>(m.handle, "SetLogFileA", 3);
  m.SetLogFileW = Resolve<SetWideFn>(m.handle, "SetLogFileW", 4);
  m.SetDumpDirectoryA = Resolve<SetAnsiFn>(m.handle, "SetDumpDirectoryA", 5);
  m.SetDumpDirectoryW = Resolve<SetWideFn>(m.handle, "SetDumpDirectoryW", 6);
  m.SetMiniDumpType = Resolve<SetTypeFn>(m.handle, "SetMiniDumpType", 7);
  if (GetProcAddress(m.handle, MAKEINTRESOURCEA(8)) != nullptr) Fail("an export at ordinal 8");
  return m;
}

bool AllResolved(const Module& m) {
  return m.Register && m.Unregister && m.SetLogFileA && m.SetLogFileW && m.SetDumpDirectoryA &&
         m.SetDumpDirectoryW && m.SetMiniDumpType;
}

// --- The cases ------------------------------------------------------------------

const std::wstring kMainLog = L"main.log";
const std::wstring kMainDumps = L"dumps-main";

struct BoundaryCode {
  DWORD code;
  bool recorded;
};

// Both sides of every boundary of the ignore list.
const BoundaryCode kBoundaryCodes[] = {
    {0x00000004, true},  {0x00000005, false}, {0x00000006, false}, {0x00000007, true},
    {0x000004FF, true},  {0x00000500, false}, {0x00000FFF, false}, {0x00001000, true},
    {0x02345677, true},  {0x02345678, false}, {0x02345679, true},  {0x40010000, true},
    {0x40010001, false}, {0x40010005, false}, {0x40010006, false}, {0x4001000A, false},
    {0x4001000B, true},  {0x406D1387, true},  {0x406D1388, false}, {0x406D1389, true},
    {0x80000002, true},  {0x80000003, false}, {0x80000004, false}, {0x80000005, true},
    {0xC0000093, true},  {0xC0000094, false}, {0xC0000095, true},  {0xC00000FC, true},
    {0xC00000FD, false}, {0xC00000FE, true},  {0xC0000139, true},  {0xC000013A, false},
    {0xC000013B, true},  {0xC0434351, true},  {0xC0434352, false}, {0xC0434F4D, false},
    {0xC0434F4E, false}, {0xC0455858, false}, {0xC0524F54, false}, {0xC053534F, false},
    {0xC06D7363, false}, {0xC06D7364, true},  {0xE0434352, false}, {0xE0434F4D, false},
    {0xE0434F4E, false}, {0xE0455858, false}, {0xE0524F54, false}, {0xE053534F, false},
    {0xE06D7362, true},  {0xE06D7363, false}, {0xE06D7364, true},  {0xEFFFFFFF, true},
};

void ArmingResults(const Module& m) {
  Expect(m.Unregister() == 0, "unregister before arming returns 0");
  Expect(m.Register() == 1, "the first register returns 1");
  Expect(m.Register() == 0, "a second register returns 0");
  Expect(m.Unregister() == 1, "the first unregister returns 1");
  Expect(m.Unregister() == 0, "a second unregister returns 0");
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  m.SetMiniDumpType(0);
  Raise("disarmed", 0xE0000001, kNotRecorded);
  Expect(m.Register() == 1, "register after unregister arms again and returns 1");
  Raise("rearmed", 0xE0000002, Recorded(kMainLog, kMainDumps));
}

void BoundaryCases() {
  for (const BoundaryCode& c : kBoundaryCodes) {
    Raise("boundary", c.code, c.recorded ? Recorded(kMainLog, kMainDumps) : kNotRecorded);
  }
}

// The dump type reaches the dump call unchanged, undefined flags included.
void DumpTypes(const Module& m) {
  const DWORD types[] = {0x00000000, 0x00000004, 0x00400000, 0x7FF00000};
  DWORD code = 0xE0000020;
  m.SetDumpDirectoryW(Full(L"dumps-types").c_str());
  for (DWORD type : types) {
    m.SetMiniDumpType(type);
    g_summary += "dumptype\tcode=" + Hex(code) + "\ttype=" + Hex(type) + "\n";
    Raise("dump-type", code++, Recorded(kMainLog, L"dumps-types"));
  }
  m.SetMiniDumpType(0);
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
}

enum class Argument { k259, k260, kEmpty, kNull, kUnterminated, kNonAscii };

struct Setter {
  const char* name;
  bool ansi;
  bool log;  // the log file, otherwise the dump directory
};

const Setter kSetters[] = {
    {"SetLogFileW", false, true},
    {"SetLogFileA", true, true},
    {"SetDumpDirectoryW", false, false},
    {"SetDumpDirectoryA", true, false},
};

struct ArgumentCase {
  Argument argument;
  const char* name;
};

const ArgumentCase kArguments[] = {
    {Argument::k259, "259-units"},
    {Argument::k260, "260-units"},
    {Argument::kEmpty, "empty"},
    {Argument::kNull, "null"},
    {Argument::kUnterminated, "unterminated"},
    {Argument::kNonAscii, "non-ascii"},
};

void Call(const Module& m, const Setter& s, const wchar_t* wide, const char* ansi) {
  if (s.log && s.ansi) m.SetLogFileA(ansi);
  if (s.log && !s.ansi) m.SetLogFileW(wide);
  if (!s.log && s.ansi) m.SetDumpDirectoryA(ansi);
  if (!s.log && !s.ansi) m.SetDumpDirectoryW(wide);
}

// One bad or good argument to one setter, after both settings were set to
// known values: a stored path is used, a bad one clears only its setting.
void PathCase(const Module& m, const Setter& s, const ArgumentCase& a, DWORD code) {
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  const std::wstring tag = std::wstring(s.name, s.name + std::strlen(s.name)) + L"-" +
                           std::wstring(a.name, a.name + std::strlen(a.name));
  std::string label = std::string(s.name) + ":" + a.name;
  g_step = label.c_str();
  Expected expected = Recorded(s.log ? L"-" : kMainLog, s.log ? kMainDumps : L"cwd");
  std::wstring wide;
  std::wstring noFileAt;
  switch (a.argument) {
    case Argument::k259:
      wide = PathOfLength(tag, 259);
      if (s.log) {
        expected.log = wide;
      } else {
        // The dump name, cut to 259 units, is the directory path itself,
        // which names no dump: none is written, and no file takes the
        // directory's place.
        expected.dumps = L"-";
        noFileAt = Full(wide);
      }
      Call(m, s, Full(wide).c_str(), ToAnsi(Full(wide)).c_str());
      break;
    case Argument::k260:
      wide = PathOfLength(tag, 260);
      Call(m, s, Full(wide).c_str(), ToAnsi(Full(wide)).c_str());
      break;
    case Argument::kEmpty:
      Call(m, s, L"", "");
      break;
    case Argument::kNull:
      Call(m, s, nullptr, nullptr);
      break;
    case Argument::kUnterminated: {
      // 260 units without a NUL, right before an inaccessible page.
      MakeDirectory(Full(tag));
      std::wstring text = Full(tag + L"\\") + std::wstring(260, L'u');
      text.resize(260);
      if (s.ansi) {
        const std::string bytes = ToAnsi(text);
        char* const at = BytesBeforeGuardPage(bytes.size());
        std::memcpy(at, bytes.data(), bytes.size());
        Call(m, s, nullptr, at);
      } else {
        auto* const at = reinterpret_cast<wchar_t*>(BytesBeforeGuardPage(260 * sizeof(wchar_t)));
        std::memcpy(at, text.data(), 260 * sizeof(wchar_t));
        Call(m, s, at, nullptr);
      }
      break;
    }
    case Argument::kNonAscii: {
      // Latin small e with acute: in the usual ANSI code pages and in UTF-8.
      std::wstring path = tag + L"-caf\u00e9";
      if (ToAnsi(Full(path)).empty()) {
        std::fprintf(stderr, "note: code page %u lacks U+00E9; ASCII path for %s\n", GetACP(),
                     label.c_str());
        path = tag + L"-plain";
      }
      if (s.log) {
        path += L".log";
        expected.log = path;
      } else {
        MakeDirectory(Full(path));
        expected.dumps = path;
      }
      Call(m, s, Full(path).c_str(), ToAnsi(Full(path)).c_str());
      break;
    }
  }
  Raise(label.c_str(), code, expected);
  if (!noFileAt.empty()) {
    Expect(GetFileAttributesW(noFileAt.c_str()) == INVALID_FILE_ATTRIBUTES,
           "no file where the cut dump name points");
  }
  g_step = "path cases";
}

void PathCases(const Module& m) {
  DWORD code = 0xE0000100;
  for (const Setter& s : kSetters) {
    for (const ArgumentCase& a : kArguments) PathCase(m, s, a, code++);
    code = (code & ~0xFFu) + 0x100;
  }
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
}

// The record shows the registers of the faulting instruction.
void AccessViolation() { RaiseAccessViolation("access-violation", Recorded(kMainLog, kMainDumps)); }

// Unloaded while armed: the process keeps going, the host's handler sees the
// exceptions, nothing is written. Loaded again, nothing of before remains.
void UnloadWhileArmed(const wchar_t* path, Module& m) {
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  Expect(FreeLibrary(m.handle) != 0, "FreeLibrary while armed");
  Expect(GetModuleHandleW(kModuleName) == nullptr, "the module is gone after FreeLibrary");
  m = Module{};
  Raise("after-unload", 0xE0000F01, kNotRecorded);
  RaiseAccessViolation("access-violation-after-unload", kNotRecorded);

  m = Load(path);
  if (!AllResolved(m)) return;
  Expect(m.Unregister() == 0, "a fresh load is not armed");
  Expect(m.Register() == 1, "a fresh load arms");
  // Defaults again: no log, dumps into the current directory.
  Raise("reloaded-defaults", 0xE0000F02, Recorded(L"-", L"cwd"));
  Expect(m.Unregister() == 1, "a fresh load disarms");
  Raise("reloaded-disarmed", 0xE0000F03, kNotRecorded);
  Expect(FreeLibrary(m.handle) != 0, "FreeLibrary of the reload");
}

bool WriteSummary() {
  const HANDLE file = CreateFileW(Full(L"summary.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, g_summary.data(), static_cast<DWORD>(g_summary.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == g_summary.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: module_host.exe <module path> <work directory>\n");
    return 2;
  }
  // A symbol session makes Wine's MiniDumpWriteDump fast; the module never
  // opens one itself.
  SymInitialize(GetCurrentProcess(), nullptr, TRUE);
  g_work = argv[2];
  while (!g_work.empty() && g_work.back() == L'\\') g_work.pop_back();
  g_mainThread = GetCurrentThreadId();
  MakeDirectory(Full(L"cwd"));
  MakeDirectory(Full(kMainDumps));
  MakeDirectory(Full(L"dumps-types"));
  SetCurrentDirectoryW(Full(L"cwd").c_str());

  // Registered before the module arms and asking to run first: the module,
  // armed later with the same request, still runs ahead of it.
  AddVectoredExceptionHandler(1, HostHandler);

  Module m = Load(argv[1]);
  if (!AllResolved(m)) {
    Fail("the module or an export is missing; nothing more to test");
    return 1;
  }
  char header[64];
  std::snprintf(header, sizeof header, "pid\t%lu\nacp\t%u\nfault\teip=%08lx\n",
                GetCurrentProcessId(), GetACP(),
                static_cast<unsigned long>(reinterpret_cast<DWORD>(FaultingInstruction)));
  g_summary += header;

  g_step = "arming results";
  ArmingResults(m);
  g_step = "access violation";
  AccessViolation();
  g_step = "ignore-list boundaries";
  BoundaryCases();
  g_step = "dump types";
  DumpTypes(m);
  g_step = "path cases";
  PathCases(m);
  g_step = "unload while armed";
  UnloadWhileArmed(argv[1], m);

  if (!WriteSummary()) Fail("cannot write the summary");
  SymCleanup(GetCurrentProcess());
  std::printf("module host: %d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
