/*
 * Lays out a 32-bit x86 crash record from one fixed format, whose conversions take the values in
 * the order they are passed.
 */
#include "crash/pure/crash_record_x86.h"

#include "crash/pure/bounded_format.h"

// The widths are minimums, not cuts: %04x prints 0x23 as 0023 but a longer number in full. The
// last %s takes the closing CR LF as an argument.
const char kCrashRecordFormatX86[] =
    "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
    "    pid=%d  tid=%d(%x)  addr=%08x  code=%08x\r\n"
    "    eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\r\n"
    "    eip=%08x esp=%08x ebp=%08x iopl=%d         %s %s %s %s %s %s %s %s\r\n"
    "    cs=%04x  ss=%04x  ds=%04x  es=%04x  fs=%04x  gs=%04x             efl=%08x%s";

void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegistersX86& r) {
  const FlagMnemonics m = ReadFlagMnemonics(r.EFlags);
  // Selector keeps the low half of a segment field, so 0x00AB0023 prints as 0023 and not as
  // ab0023. The address is narrowed to the 32 bits that its %08x prints.
  FormatBounded<char>(buffer, kCrashRecordCapacity, kCrashRecordFormatX86, time.Year, time.Month,
                      time.Day, time.Hour, time.Minute, time.Second, time.Milliseconds,
                      static_cast<int32_t>(processId), static_cast<int32_t>(threadId), threadId,
                      static_cast<uint32_t>(exception.Address), exception.Code, r.Eax, r.Ebx, r.Ecx,
                      r.Edx, r.Esi, r.Edi, r.Eip, r.Esp, r.Ebp, IoPrivilegeLevel(r.EFlags),
                      m.Text[0], m.Text[1], m.Text[2], m.Text[3], m.Text[4], m.Text[5], m.Text[6],
                      m.Text[7], Selector(r.SegCs), Selector(r.SegSs), Selector(r.SegDs),
                      Selector(r.SegEs), Selector(r.SegFs), Selector(r.SegGs), r.EFlags, "\r\n");
}
