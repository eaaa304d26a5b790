// Whole x64 crash records, byte for byte, against records written out by
// hand; the widest of them gives the record's longest length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/reference_record.h"
#include "crash/pure/crash_record_x64.h"

namespace {

// Checks the 64-bit record formatter against complete records written by hand. Each case pairs raw
// inputs with the text they must give. One test walks the table: it formats each case into a
// junk-filled buffer, then compares the text, its length and its line ends. The same inputs also
// go through the reference printer, which has to match the same text. The case marked widest pins
// the length constant as well.
struct RecordCase {
  const char* Name;
  // Filled by position in the table, with the day of the week third, and the record does not print
  // that one: {2026, 12, 4, 24, ...} reads 2026-12-24.
  CrashTime Time;
  // Unsigned here but printed as a signed decimal: 0x80000000 comes out as -2147483648, eleven
  // characters.
  uint32_t ProcessId;
  // Printed twice, as a signed decimal and then as unpadded hex: 268 gives 268(10c).
  uint32_t ThreadId;
  CrashException Exception;
  CrashRegistersX64 Registers;
  const char* Expected;
  // Turns on the exact-length checks at the end of the loop, which run only if some case sets it.
  bool Widest;  // the longest record there is
};

// EFlags also decides the iopl and mnemonic line. 0x00003ED7 has both bits of 0x3000 set, giving
// iopl=3, and its 0xED7 part sets all eight flags shown. 0x00010202 has only the interrupt flag
// among those eight, so ei stands among seven clear mnemonics; its other two bits show in efl
// alone.
const RecordCase kRecords[] = {
    // As a real access violation under Wine wrote it: most registers zero,
    // the module above 4 GiB, the selectors of 64-bit Windows.
    {"an access violation at a 33-bit address",
     {2026, 12, 4, 24, 8, 6, 31, 578},
     264,
     268,
     {.Code = 0xC0000005, .Address = 0x00000001400015CF},
     {.Rax = 0,
      .Rbx = 0,
      .Rcx = 0,
      .Rdx = 0,
      .Rsi = 0,
      .Rdi = 0,
      .Rip = 0x00000001400015CF,
      .Rsp = 0x000000000021FCA0,
      .Rbp = 0,
      .R8 = 0,
      .R9 = 0,
      .R10 = 0,
      .R11 = 0,
      .R12 = 0,
      .R13 = 0,
      .R14 = 0,
      .R15 = 0,
      .EFlags = 0x00010202,
      .SegCs = 0x33,
      .SegSs = 0x2B,
      .SegDs = 0x2B,
      .SegEs = 0x2B,
      .SegFs = 0x53,
      .SegGs = 0x2B},
     "2026-12-24 08:06:31.578\r\n"
     "    pid=264  tid=268(10c)  addr=00000001400015cf  code=c0000005\r\n"
     "    rax=0000000000000000 rbx=0000000000000000 rcx=0000000000000000\r\n"
     "    rdx=0000000000000000 rsi=0000000000000000 rdi=0000000000000000\r\n"
     "    rip=00000001400015cf rsp=000000000021fca0 rbp=0000000000000000\r\n"
     "     r8=0000000000000000  r9=0000000000000000 r10=0000000000000000\r\n"
     "    r11=0000000000000000 r12=0000000000000000 r13=0000000000000000\r\n"
     "    r14=0000000000000000 r15=0000000000000000\r\n"
     "    iopl=0         nv up ei pl nz na po nc\r\n"
     "    cs=0033  ss=002b  ds=002b  es=002b  fs=0053  gs=002b             efl=00010202\r\n",
     false},

    // Every register different, so that a swapped pair shows; iopl=3 and
    // all eight flags set.
    {"each register in its place",
     {1999, 1, 5, 2, 3, 4, 5, 6},
     4,
     0x1F,
     {.Code = 0x80000001, .Address = 0xFFFF800012345678},
     {.Rax = 0x1000000000000001,
      .Rbx = 0x2000000000000002,
      .Rcx = 0x3000000000000003,
      .Rdx = 0x4000000000000004,
      .Rsi = 0x5000000000000005,
      .Rdi = 0x6000000000000006,
      .Rip = 0x7000000000000007,
      .Rsp = 0x8000000000000008,
      .Rbp = 0x9000000000000009,
      .R8 = 0xA00000000000000A,
      .R9 = 0xB00000000000000B,
      .R10 = 0xC00000000000000C,
      .R11 = 0xD00000000000000D,
      .R12 = 0xE00000000000000E,
      .R13 = 0xF00000000000000F,
      .R14 = 0x0123456789ABCDEF,
      .R15 = 0xFEDCBA9876543210,
      .EFlags = 0x00003ED7,
      .SegCs = 1,
      .SegSs = 2,
      .SegDs = 3,
      .SegEs = 4,
      .SegFs = 5,
      .SegGs = 0xFFFF},
     "1999-01-02 03:04:05.006\r\n"
     "    pid=4  tid=31(1f)  addr=ffff800012345678  code=80000001\r\n"
     "    rax=1000000000000001 rbx=2000000000000002 rcx=3000000000000003\r\n"
     "    rdx=4000000000000004 rsi=5000000000000005 rdi=6000000000000006\r\n"
     "    rip=7000000000000007 rsp=8000000000000008 rbp=9000000000000009\r\n"
     "     r8=a00000000000000a  r9=b00000000000000b r10=c00000000000000c\r\n"
     "    r11=d00000000000000d r12=e00000000000000e r13=f00000000000000f\r\n"
     "    r14=0123456789abcdef r15=fedcba9876543210\r\n"
     "    iopl=3         ov dn ei ng zr ac pe cy\r\n"
     "    cs=0001  ss=0002  ds=0003  es=0004  fs=0005  gs=ffff             efl=00003ed7\r\n",
     false},

    // Five digits in every time field and ids that %d prints with a sign:
    // the longest record there is.
    {"every field at its widest",
     {65535, 54321, 6, 43210, 32109, 21098, 10987, 60000},
     0x80000000,
     0xC0DE1234,
     {.Code = 0x89ABCDEF, .Address = 0xFFFFFFFFFFFFFFFF},
     {.Rax = 0xFFFFFFFFFFFFFFFF,
      .Rbx = 0,
      .Rcx = 0,
      .Rdx = 0,
      .Rsi = 0,
      .Rdi = 0,
      .Rip = 0,
      .Rsp = 0,
      .Rbp = 0,
      .R8 = 0,
      .R9 = 0,
      .R10 = 0,
      .R11 = 0,
      .R12 = 0,
      .R13 = 0,
      .R14 = 0,
      .R15 = 0,
      .EFlags = 0xFFFFFFFF,
      .SegCs = 0xFFFF,
      .SegSs = 0xFFFF,
      .SegDs = 0xFFFF,
      .SegEs = 0xFFFF,
      .SegFs = 0xFFFF,
      .SegGs = 0xFFFF},
     "65535-54321-43210 32109:21098:10987.60000\r\n"
     "    pid=-2147483648  tid=-1059188172(c0de1234)  addr=ffffffffffffffff  code=89abcdef\r\n"
     "    rax=ffffffffffffffff rbx=0000000000000000 rcx=0000000000000000\r\n"
     "    rdx=0000000000000000 rsi=0000000000000000 rdi=0000000000000000\r\n"
     "    rip=0000000000000000 rsp=0000000000000000 rbp=0000000000000000\r\n"
     "     r8=0000000000000000  r9=0000000000000000 r10=0000000000000000\r\n"
     "    r11=0000000000000000 r12=0000000000000000 r13=0000000000000000\r\n"
     "    r14=0000000000000000 r15=0000000000000000\r\n"
     "    iopl=3         ov dn ei ng zr ac pe cy\r\n"
     "    cs=ffff  ss=ffff  ds=ffff  es=ffff  fs=ffff  gs=ffff             efl=ffffffff\r\n",
     true},
};

TEST(CrashRecordX64, WholeRecordsByteForByteAndTheWidestIsTheStatedMaximum) {
  for (const RecordCase& c : kRecords) {
    SCOPED_TRACE(c.Name);
    char buffer[kCrashRecordCapacity];
    // Non-zero junk, so a NUL found afterwards is one the formatter wrote.
    std::memset(buffer, 0xA5, sizeof buffer);
    FormatCrashRecord(buffer, c.Time, c.ProcessId, c.ThreadId, c.Exception, c.Registers);
    // Must come before the string is built, which would otherwise read past the array in search of
    // a NUL. As an ASSERT it ends the whole test, later cases included.
    ASSERT_NE(std::memchr(buffer, 0, sizeof buffer), nullptr) << "not terminated";
    // Stops at the first NUL, so a stray one inside the text shows as a shortened record.
    const std::string record(buffer);
    EXPECT_EQ(record, c.Expected);
    EXPECT_LE(record.size(), kCrashRecordMaxLengthX64);
    size_t lines = 0;
    for (size_t at = record.find("\r\n"); at != std::string::npos;
         at = record.find("\r\n", at + 2)) {
      ++lines;
    }
    // Time, ids, six register lines, flags, selectors: 1 + 1 + 6 + 1 + 1.
    EXPECT_EQ(lines, 10u);
    EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
    // The reference that the Windows tests hold records against prints the
    // same bytes as the records written out by hand.
    EXPECT_EQ(ReferenceRecordX64(c.Time, c.ProcessId, c.ThreadId, c.Exception, c.Registers),
              c.Expected);
    if (c.Widest) {
      // By line, CR LF included and the NUL not: 43 + 86 + 5 * 68 + 47 + 44 + 83 = 643.
      EXPECT_EQ(std::strlen(c.Expected), 643u);  // the fixture itself
      // Together with the literal's 643 this fixes the header's constant, so a change of layout
      // has to update both.
      EXPECT_EQ(record.size(), kCrashRecordMaxLengthX64);
    }
  }
}

}  // namespace
