#include "crash_record.h"

#include "bounded_format.h"

// Runs on the crash path: no heap, no C runtime, only the caller's buffer.

const char kCrashRecordFormat[] =
    "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
    "    pid=%d  tid=%d(%x)  addr=%08x  code=%08x\r\n"
    "    eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\r\n"
    "    eip=%08x esp=%08x ebp=%08x iopl=%d         %s %s %s %s %s %s %s %s\r\n"
    "    cs=%04x  ss=%04x  ds=%04x  es=%04x  fs=%04x  gs=%04x             efl=%08x%s";

namespace {

const char* FlagMnemonic(uint32_t flags, uint32_t mask, const char* set, const char* clear) {
  return (flags & mask) != 0 ? set : clear;
}

// A selector is 16 bits. The context's 32-bit fields may carry junk above
// them (Wine leaves it there for RaiseException), which is no part of it.
uint32_t Selector(uint32_t segmentField) { return segmentField & 0xFFFFu; }

}  // namespace

void FormatCrashRecord(char (&buffer)[kCrashRecordCapacity], const CrashTime& time,
                       uint32_t processId, uint32_t threadId, const CrashException& exception,
                       const CrashRegisters& r) {
  const uint32_t f = r.EFlags;
  FormatBounded<char>(buffer, kCrashRecordCapacity, kCrashRecordFormat, time.Year, time.Month,
                      time.Day, time.Hour, time.Minute, time.Second, time.Milliseconds,
                      static_cast<int32_t>(processId), static_cast<int32_t>(threadId), threadId,
                      exception.Address, exception.Code, r.Eax, r.Ebx, r.Ecx, r.Edx, r.Esi, r.Edi,
                      r.Eip, r.Esp, r.Ebp, static_cast<int32_t>((f >> 12) & 3),
                      FlagMnemonic(f, 0x800, "ov", "nv"), FlagMnemonic(f, 0x400, "dn", "up"),
                      FlagMnemonic(f, 0x200, "ei", "di"), FlagMnemonic(f, 0x80, "ng", "pl"),
                      FlagMnemonic(f, 0x40, "zr", "nz"), FlagMnemonic(f, 0x10, "ac", "na"),
                      FlagMnemonic(f, 0x4, "pe", "po"), FlagMnemonic(f, 0x1, "cy", "nc"),
                      Selector(r.SegCs), Selector(r.SegSs), Selector(r.SegDs), Selector(r.SegEs),
                      Selector(r.SegFs), Selector(r.SegGs), f, "\r\n");
}
