// Raising an exception with the host's own handler watching: the handler
// counts what it sees, reads the log's size (the module runs first, so its
// record is already there) and continues the exception; each raise is then
// noted in the summary with the registers the handler saw.
#include <cstdio>

#include "module_host.h"

namespace {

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

}  // namespace

void InstallHostHandler() {
  g_mainThread = GetCurrentThreadId();
  AddVectoredExceptionHandler(1, HostHandler);
}

DWORD FaultingInstructionAddress() { return reinterpret_cast<DWORD>(FaultingInstruction); }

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
