/*
 * Gives the tests access to the x64 fields of a CONTEXT through names that do not depend on the
 * architecture. The accessors and ContinueInFunction change only the structure; a thread is
 * affected once the context is applied to it. FillCraftedRegisters makes a context whose values
 * tell the registers apart, and ReferenceRecordOf and DescribeRegisters turn a context into text
 * to compare with.
 */
#include <cstdio>

#include "common/context_access.h"
#include "common/reference_record.h"

uintptr_t InstructionPointer(const CONTEXT& c) { return c.Rip; }
void SetInstructionPointer(CONTEXT& c, uintptr_t value) { c.Rip = value; }
uintptr_t StackPointer(const CONTEXT& c) { return c.Rsp; }
void SetStackPointer(CONTEXT& c, uintptr_t value) { c.Rsp = value; }
uintptr_t Accumulator(const CONTEXT& c) { return c.Rax; }
void SetAccumulator(CONTEXT& c, uintptr_t value) { c.Rax = value; }

// Rsp 0x21FCA8 becomes 0x21FCA0 and then 0x21FC98. No return address is written to that slot,
// which is why the function must not return.
void ContinueInFunction(CONTEXT& c, void(WINAPI* function)()) {
  // A call leaves rsp 8 below a 16-byte boundary, the return address there.
  c.Rsp = (c.Rsp & ~uintptr_t{0xF}) - 8;
  c.Rip = reinterpret_cast<uintptr_t>(function);
}

void FillCraftedRegisters(CONTEXT& c, uint32_t seed, uintptr_t stackPointer) {
  c.ContextFlags = CONTEXT_FULL;
  // Both halves of every register differ, so that a record that prints
  // only 32 bits of one shows.
  const uint64_t s = seed;
  c.Rax = 0x1111111100000001ull + s;
  c.Rbx = 0x2222222200000002ull + s;
  c.Rcx = 0x3333333300000003ull + s;
  c.Rdx = 0x4444444400000004ull + s;
  c.Rsi = 0x5555555500000005ull + s;
  c.Rdi = 0x6666666600000006ull + s;
  c.Rip = 0x7777777700000007ull + s;
  c.Rsp = stackPointer;
  c.Rbp = 0x9999999900000009ull + s;
  c.R8 = 0x88888888A0000008ull + s;
  c.R9 = 0x99999999B0000009ull + s;
  c.R10 = 0xAAAAAAAAC000000Aull + s;
  c.R11 = 0xBBBBBBBBD000000Bull + s;
  c.R12 = 0xCCCCCCCCE000000Cull + s;
  c.R13 = 0xDDDDDDDDF000000Dull + s;
  c.R14 = 0xEEEEEEEE0000000Eull + s;
  c.R15 = 0xFFFFFFFF1000000Full + s;
  c.EFlags = 0x00002A93u;  // iopl=2 and a mix of set and clear flags
  // The x64 context's selector fields are 16 bits: no room for junk.
  c.SegCs = 0x0033;
  c.SegSs = 0x002B;
  c.SegDs = 0x0053;
  c.SegEs = 0x0063;
  c.SegFs = 0x0073;
  c.SegGs = 0x0083;
}

std::string ReferenceRecordOf(const SYSTEMTIME& t, DWORD processId, DWORD threadId,
                              const EXCEPTION_RECORD& record, const CONTEXT& c) {
  // Filled by position: the day of the week stands before the day, and a swap would still compile.
  const CrashTime time{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                       t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
  const CrashException exception{
      static_cast<uint32_t>(record.ExceptionCode),
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress))};
  // Also by position, in the order Rax, Rbx, Rcx, Rdx, which is not the order of CONTEXT.
  const CrashRegistersX64 registers{c.Rax,   c.Rbx,   c.Rcx,   c.Rdx,   c.Rsi,   c.Rdi,
                                    c.Rip,   c.Rsp,   c.Rbp,   c.R8,    c.R9,    c.R10,
                                    c.R11,   c.R12,   c.R13,   c.R14,   c.R15,   c.EFlags,
                                    c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
  return ReferenceRecordX64(time, processId, threadId, exception, registers);
}

int RecordLineCount() { return kRecordLinesX64; }

std::string RecordHex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string DescribeRegisters(const CONTEXT& c) {
  // The text has 415 characters, well within the buffer.
  char text[1024];
  std::snprintf(text, sizeof text,
                "rax=%016llx\trbx=%016llx\trcx=%016llx\trdx=%016llx\trsi=%016llx\trdi=%016llx\t"
                "rip=%016llx\trsp=%016llx\trbp=%016llx\tr8=%016llx\tr9=%016llx\tr10=%016llx\t"
                "r11=%016llx\tr12=%016llx\tr13=%016llx\tr14=%016llx\tr15=%016llx\tefl=%08lx\t"
                "cs=%04x\tss=%04x\tds=%04x\tes=%04x\tfs=%04x\tgs=%04x",
                c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rip, c.Rsp, c.Rbp, c.R8, c.R9, c.R10,
                c.R11, c.R12, c.R13, c.R14, c.R15, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs,
                c.SegFs, c.SegGs);
  return text;
}
