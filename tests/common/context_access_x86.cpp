/*
 * Gives the tests the same functions for the 32-bit registers of an x86 CONTEXT. Values arrive as
 * uintptr_t and are stored as DWORD, which has the same width here. The selector fields have 32
 * bits, so the crafted contexts carry junk in the upper halves, and DescribeRegisters masks it
 * off.
 */
#include <cstdio>

#include "common/context_access.h"
#include "common/reference_record.h"

uintptr_t InstructionPointer(const CONTEXT& c) { return c.Eip; }
void SetInstructionPointer(CONTEXT& c, uintptr_t value) { c.Eip = static_cast<DWORD>(value); }
uintptr_t StackPointer(const CONTEXT& c) { return c.Esp; }
void SetStackPointer(CONTEXT& c, uintptr_t value) { c.Esp = static_cast<DWORD>(value); }
uintptr_t Accumulator(const CONTEXT& c) { return c.Eax; }
void SetAccumulator(CONTEXT& c, uintptr_t value) { c.Eax = static_cast<DWORD>(value); }

// Esp stays as it was and nothing is pushed, so the function finds whatever lies there in place of
// a return address and must not return.
void ContinueInFunction(CONTEXT& c, void(WINAPI* function)()) {
  c.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(function));
}

void FillCraftedRegisters(CONTEXT& c, uint32_t seed, uintptr_t stackPointer) {
  c.ContextFlags = CONTEXT_FULL;
  // The sums are unsigned and wrap at 2^32, so a large seed is allowed and the registers stay
  // distinct.
  c.Eax = 0x11111111u + seed;
  c.Ebx = 0x22222222u + seed;
  c.Ecx = 0x33333333u + seed;
  c.Edx = 0x44444444u + seed;
  c.Esi = 0x55555555u + seed;
  c.Edi = 0x66666666u + seed;
  c.Eip = 0x77777777u + seed;
  c.Esp = static_cast<DWORD>(stackPointer);
  c.Ebp = 0x99999999u + seed;
  c.EFlags = 0x00002A93u;  // iopl=2 and a mix of set and clear flags
  // Junk above the 16-bit selectors, as Wine leaves in raised contexts: the
  // record must show the selectors alone.
  c.SegCs = 0x00670023;
  c.SegSs = 0xFFFF002B;
  c.SegDs = 0x80000053;
  c.SegEs = 0x00010063;
  c.SegFs = 0x7BC30073;
  c.SegGs = 0x04D60083;
}

std::string ReferenceRecordOf(const SYSTEMTIME& t, DWORD processId, DWORD threadId,
                              const EXCEPTION_RECORD& record, const CONTEXT& c) {
  const CrashTime time{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                       t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
  const CrashException exception{
      static_cast<uint32_t>(record.ExceptionCode),
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
  // Filled by position. The selectors are handed on with their upper halves, unmasked.
  const CrashRegistersX86 registers{c.Eax,   c.Ebx,   c.Ecx,   c.Edx,    c.Esi,   c.Edi,
                                    c.Eip,   c.Esp,   c.Ebp,   c.EFlags, c.SegCs, c.SegSs,
                                    c.SegDs, c.SegEs, c.SegFs, c.SegGs};
  return ReferenceRecordX86(time, processId, threadId, exception, registers);
}

int RecordLineCount() { return kRecordLinesX86; }

// Eight is a minimum width, but a 32-bit value never needs more.
std::string RecordHex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(value));
  return text;
}

// The masks are needed because %04lx sets only a minimum width: 0x00670023 would print as 670023
// instead of 0023.
std::string DescribeRegisters(const CONTEXT& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                "eax=%08lx\tebx=%08lx\tecx=%08lx\tedx=%08lx\tesi=%08lx\tedi=%08lx\t"
                "eip=%08lx\tesp=%08lx\tebp=%08lx\tefl=%08lx\tcs=%04lx\tss=%04lx\tds=%04lx\t"
                "es=%04lx\tfs=%04lx\tgs=%04lx",
                c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Eip, c.Esp, c.Ebp, c.EFlags,
                c.SegCs & 0xFFFF, c.SegSs & 0xFFFF, c.SegDs & 0xFFFF, c.SegEs & 0xFFFF,
                c.SegFs & 0xFFFF, c.SegGs & 0xFFFF);
  return text;
}
