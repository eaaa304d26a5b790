/*
 * Formats crash data as CRLF-terminated text with snprintf: a full register record for x86 or x64,
 * the detail lines, and the short entry for an unhandled exception. Each public function prints
 * into local buffers and returns a string, sharing no state with the others. The two register
 * records have the same time and flag layout but differ in address width: 8 hex digits on x86, 16
 * on x64.
 */
#include "common/reference_record.h"

#include <cstdio>

namespace {

// Picks the word for one flag bit. With EFlags 0x246 the bits 0x200, 0x40 and 0x4 are set among
// those tested, so the eight calls give nv up ei pl zr na pe nc.
const char* Mnemonic(uint32_t flags, uint32_t mask, const char* set, const char* clear) {
  return (flags & mask) != 0 ? set : clear;
}

// A selector is the low 16 bits of its 32-bit context field.
unsigned SegmentSelector(uint32_t segmentField) { return segmentField & 0xFFFFu; }

}  // namespace

// Ids go through int to suit %d, and the thread id is repeated in hex, as in tid=420(1a4). The
// final %s receives the line end as an argument.
std::string ReferenceRecordX86(const CrashTime& t, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX86& r) {
  // Bits 12 and 13 hold the I/O privilege level, a number from 0 to 3: 0x3246 gives iopl=3.
  const uint32_t f = r.EFlags;
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
      "    pid=%d  tid=%d(%x)  addr=%08x  code=%08x\r\n"
      "    eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\r\n"
      "    eip=%08x esp=%08x ebp=%08x iopl=%d         %s %s %s %s %s %s %s %s\r\n"
      "    cs=%04x  ss=%04x  ds=%04x  es=%04x  fs=%04x  gs=%04x             efl=%08x%s",
      t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds,
      static_cast<int>(processId), static_cast<int>(threadId), static_cast<unsigned>(threadId),
      static_cast<unsigned>(exception.Address), static_cast<unsigned>(exception.Code),
      static_cast<unsigned>(r.Eax), static_cast<unsigned>(r.Ebx), static_cast<unsigned>(r.Ecx),
      static_cast<unsigned>(r.Edx), static_cast<unsigned>(r.Esi), static_cast<unsigned>(r.Edi),
      static_cast<unsigned>(r.Eip), static_cast<unsigned>(r.Esp), static_cast<unsigned>(r.Ebp),
      static_cast<int>((f >> 12) & 3), Mnemonic(f, 0x800, "ov", "nv"),
      Mnemonic(f, 0x400, "dn", "up"), Mnemonic(f, 0x200, "ei", "di"), Mnemonic(f, 0x80, "ng", "pl"),
      Mnemonic(f, 0x40, "zr", "nz"), Mnemonic(f, 0x10, "ac", "na"), Mnemonic(f, 0x4, "pe", "po"),
      Mnemonic(f, 0x1, "cy", "nc"), SegmentSelector(r.SegCs), SegmentSelector(r.SegSs),
      SegmentSelector(r.SegDs), SegmentSelector(r.SegEs), SegmentSelector(r.SegFs),
      SegmentSelector(r.SegGs), static_cast<unsigned>(f), "\r\n");
  return text;
}

// The arguments must follow the format's order and types exactly, since variadic arguments are not
// converted to match it. The U64 braces give %llx the type it expects and refuse a narrowing
// conversion at compile time.
std::string ReferenceRecordX64(const CrashTime& t, uint32_t processId, uint32_t threadId,
                               const CrashException& exception, const CrashRegistersX64& r) {
  using U64 = unsigned long long;
  const uint32_t f = r.EFlags;
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
      "    pid=%d  tid=%d(%x)  addr=%016llx  code=%08x\r\n"
      "    rax=%016llx rbx=%016llx rcx=%016llx\r\n"
      "    rdx=%016llx rsi=%016llx rdi=%016llx\r\n"
      "    rip=%016llx rsp=%016llx rbp=%016llx\r\n"
      "     r8=%016llx  r9=%016llx r10=%016llx\r\n"
      "    r11=%016llx r12=%016llx r13=%016llx\r\n"
      "    r14=%016llx r15=%016llx\r\n"
      "    iopl=%d         %s %s %s %s %s %s %s %s\r\n"
      "    cs=%04x  ss=%04x  ds=%04x  es=%04x  fs=%04x  gs=%04x             efl=%08x\r\n",
      t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds,
      static_cast<int>(processId), static_cast<int>(threadId), static_cast<unsigned>(threadId),
      U64{exception.Address}, static_cast<unsigned>(exception.Code), U64{r.Rax}, U64{r.Rbx},
      U64{r.Rcx}, U64{r.Rdx}, U64{r.Rsi}, U64{r.Rdi}, U64{r.Rip}, U64{r.Rsp}, U64{r.Rbp}, U64{r.R8},
      U64{r.R9}, U64{r.R10}, U64{r.R11}, U64{r.R12}, U64{r.R13}, U64{r.R14}, U64{r.R15},
      static_cast<int>((f >> 12) & 3), Mnemonic(f, 0x800, "ov", "nv"),
      Mnemonic(f, 0x400, "dn", "up"), Mnemonic(f, 0x200, "ei", "di"), Mnemonic(f, 0x80, "ng", "pl"),
      Mnemonic(f, 0x40, "zr", "nz"), Mnemonic(f, 0x10, "ac", "na"), Mnemonic(f, 0x4, "pe", "po"),
      Mnemonic(f, 0x1, "cy", "nc"), unsigned{r.SegCs}, unsigned{r.SegSs}, unsigned{r.SegDs},
      unsigned{r.SegEs}, unsigned{r.SegFs}, unsigned{r.SegGs}, static_cast<unsigned>(f));
  return text;
}

// Builds two or three lines in a fixed order: module, access only when HasAccess is set, then
// seen. `text` can be reused because each line is appended before the next is printed.
std::string ReferenceRecordDetails(const RecordDetails& d) {
  using U64 = unsigned long long;
  char text[1024];
  std::string out;
  if (d.InModule) {
    std::snprintf(text, sizeof text, "    module=%s+0x%llx stamp=%08x size=%08x\r\n", d.ModuleName,
                  U64{d.ModuleOffset}, static_cast<unsigned>(d.TimeDateStamp),
                  static_cast<unsigned>(d.SizeOfImage));
    out += text;
  } else {
    out += "    module=none\r\n";
  }
  if (d.HasAccess) {
    // The index is the access kind: 0 read, 1 write, 8 execute. The gaps are null, so kind 2
    // prints as 0x2; kinds from 9 up skip the table and print in hex too.
    const char* kinds[] = {"read",  "write", nullptr, nullptr,  nullptr,
                           nullptr, nullptr, nullptr, "execute"};
    const char* kind = d.AccessKind < 9 ? kinds[d.AccessKind] : nullptr;
    char access[32];
    if (kind != nullptr) {
      std::snprintf(access, sizeof access, "%s", kind);
    } else {
      std::snprintf(access, sizeof access, "0x%x", static_cast<unsigned>(d.AccessKind));
    }
    // A narrow target prints only the low 32 bits, as 8 digits instead of 16.
    if (d.WideAddresses) {
      std::snprintf(text, sizeof text, "    access=%s target=%016llx\r\n", access,
                    U64{d.AccessTarget});
    } else {
      std::snprintf(text, sizeof text, "    access=%s target=%08x\r\n", access,
                    static_cast<unsigned>(d.AccessTarget));
    }
    out += text;
  }
  // The order must match the values of Origin, which index this table directly from 0 to 2.
  const char* origins[] = {"first-chance", "unhandled", "requested"};
  out += std::string("    seen=") + origins[static_cast<int>(d.Origin)] + "\r\n";
  return out;
}

// The entry carries two times: `t` heads it and `r` fills the record= line.
std::string ReferenceUnhandledEntry(const CrashTime& t, uint32_t processId, uint32_t threadId,
                                    const CrashException& exception, bool wideAddresses,
                                    const CrashTime& r) {
  // The address becomes text first, so one format serves both widths; 16 digits and the null fit
  // in 24.
  char address[24];
  if (wideAddresses) {
    std::snprintf(address, sizeof address, "%016llx",
                  static_cast<unsigned long long>(exception.Address));
  } else {
    std::snprintf(address, sizeof address, "%08x", static_cast<unsigned>(exception.Address));
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
                "    unhandled  pid=%d  tid=%d(%x)  addr=%s  code=%08x\r\n"
                "    record=%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n",
                t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds,
                static_cast<int>(processId), static_cast<int>(threadId),
                static_cast<unsigned>(threadId), address, static_cast<unsigned>(exception.Code),
                r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Milliseconds);
  return text;
}
