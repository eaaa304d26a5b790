/*
 * Lays out an x86-64 crash record by passing one fixed format and its values to the bounded
 * formatter. The flags register is used three ways: as mnemonics, as the privilege level and as
 * the raw number at the end.
 */
#include "crash/pure/crash_record_x64.h"

#include "crash/pure/bounded_format.h"

// Each conversion takes the next argument in turn, so a change here needs the same change in the
// call below. The 64-bit registers need ll, since without it only the low 32 bits print.
const char kCrashRecordFormatX64[] =
    "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
    "    pid=%d  tid=%d(%x)  addr=%016llx  code=%08x\r\n"
    "    rax=%016llx rbx=%016llx rcx=%016llx\r\n"
    "    rdx=%016llx rsi=%016llx rdi=%016llx\r\n"
    "    rip=%016llx rsp=%016llx rbp=%016llx\r\n"
    "     r8=%016llx  r9=%016llx r10=%016llx\r\n"
    "    r11=%016llx r12=%016llx r13=%016llx\r\n"
    "    r14=%016llx r15=%016llx\r\n"
    "    iopl=%d         %s %s %s %s %s %s %s %s\r\n"
    "    cs=%04x  ss=%04x  ds=%04x  es=%04x  fs=%04x  gs=%04x             efl=%08x\r\n";

void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegistersX64& r) {
  const FlagMnemonics m = ReadFlagMnemonics(r.EFlags);
  // The thread id is passed twice, for decimal and hex: 4660 prints as 4660(1234).
  FormatBounded<char>(buffer, kCrashRecordCapacity, kCrashRecordFormatX64, time.Year, time.Month,
                      time.Day, time.Hour, time.Minute, time.Second, time.Milliseconds,
                      static_cast<int32_t>(processId), static_cast<int32_t>(threadId), threadId,
                      exception.Address, exception.Code, r.Rax, r.Rbx, r.Rcx, r.Rdx, r.Rsi, r.Rdi,
                      r.Rip, r.Rsp, r.Rbp, r.R8, r.R9, r.R10, r.R11, r.R12, r.R13, r.R14, r.R15,
                      IoPrivilegeLevel(r.EFlags), m.Text[0], m.Text[1], m.Text[2], m.Text[3],
                      m.Text[4], m.Text[5], m.Text[6], m.Text[7], r.SegCs, r.SegSs, r.SegDs,
                      r.SegEs, r.SegFs, r.SegGs, r.EFlags);
}
