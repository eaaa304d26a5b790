// Raising an exception with the host's own handler watching: the handler
// counts what it sees, reads the log's size (the module runs first, so its
// record is already there) and continues the exception; each raise is then
// noted in the summary with the registers the handler saw.
#include <cstdio>

#include "common/context_access.h"
#include "known_registers.h"
#include "module_host.h"

namespace {

// --- The host's own handler ---------------------------------------------------

struct Seen {
  DWORD code;
  uintptr_t address;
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
      InstructionPointer(*context) != reinterpret_cast<uintptr_t>(FaultingInstruction)) {
    std::fprintf(stderr, "note: access violation elsewhere, at %s\n",
                 RecordHex(InstructionPointer(*context)).c_str());
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ++g_seenCount;
  g_seen.code = code;
  g_seen.address = reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
  g_seen.context = *context;
  // The module runs first, so a record it writes is already in the file.
  g_seen.logSizeInHandler = FileSize(g_expectedLog);
  if (code == EXCEPTION_ACCESS_VIOLATION) {
    SetInstructionPointer(*context, reinterpret_cast<uintptr_t>(AfterFault));
  }
  if (code == EXCEPTION_BREAKPOINT)
    SetInstructionPointer(*context, g_seen.address + 1);  // over the int3
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The registers are noted as the record prints them, the selectors as the
// 16 bits they are (Wine leaves junk above them in raised contexts).
void NoteRaise(const char* label, DWORD code, const Expected& expected) {
  const std::string registers =
      "addr=" + RecordHex(g_seen.address) + "\t" + DescribeRegisters(g_seen.context);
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

uintptr_t FaultingInstructionAddress() { return reinterpret_cast<uintptr_t>(FaultingInstruction); }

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
  if (!HoldsKnownRegisters(g_seen.context)) {
    Fail("%s: the host's handler did not see the registers as set", label);
  }
}
