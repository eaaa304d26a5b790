// Whole crash records, byte for byte, against records written out by hand;
// the widest of them gives the record's longest length.
#include "crash/pure/crash_record_x86.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/reference_record.h"

namespace {

// Holds the 32-bit record formatter to complete records written by hand, from one of all zeros to
// the longest possible. The test formats each table entry into a junk-filled buffer, compares the
// text, and hands it to a helper that walks it byte by byte for line ends and stray control
// characters. The reference printer must then give the same text for the same inputs. The widest
// case finally fixes the length, both as a number and as the header's constant.
struct RecordCase {
  const char* Name;
  CrashTime Time;
  uint32_t ProcessId;
  // The hex copy in brackets has no padding, so its width follows the value: 7 gives 7(7) and 300
  // gives 300(12c).
  uint32_t ThreadId;
  // The address is printed from here and not from Eip. The first case keeps them one apart,
  // 0x00401A2B against 0x00401A2C, so mixing them up fails the comparison.
  CrashException Exception;
  // The selector fields can hold more than 16 bits, but only the low 16 are printed: 0x10000023
  // comes out as cs=0023.
  CrashRegistersX86 Registers;
  const char* Expected;
  bool Widest;  // the longest record there is
};

// The EFlags values exercise the mnemonics bit by bit. 0x246 is 0x200 + 0x40 + 0x4 + 0x2: ei, zr
// and pe, while 0x2 has no mnemonic. 0xFFFFEFFF lacks only 0x1000, the lower privilege bit, so it
// must read iopl=2; the other cases have both bits equal and could not tell the two apart.
const RecordCase kRecords[] = {
    {"EFlags 0x246, thread id 300",
     {.Year = 2024,
      .Month = 3,
      .DayOfWeek = 4,
      .Day = 7,
      .Hour = 9,
      .Minute = 5,
      .Second = 3,
      .Milliseconds = 7},
     4242,
     300,
     {.Code = 0xC0000005, .Address = 0x00401A2B},
     {.Eax = 0x00000001,
      .Ebx = 0x0019FF2C,
      .Ecx = 0x7FFDF000,
      .Edx = 0x00000000,
      .Esi = 0x00A1B2C3,
      .Edi = 0xDEADBEEF,
      .Eip = 0x00401A2C,
      .Esp = 0x0019FE80,
      .Ebp = 0x0019FEA4,
      .EFlags = 0x246,
      .SegCs = 0x1B,
      .SegSs = 0x23,
      .SegDs = 0x2B,
      .SegEs = 0x33,
      .SegFs = 0x3B,
      .SegGs = 0x43},
     "2024-03-07 09:05:03.007\r\n"
     "    pid=4242  tid=300(12c)  addr=00401a2b  code=c0000005\r\n"
     "    eax=00000001 ebx=0019ff2c ecx=7ffdf000 edx=00000000 esi=00a1b2c3 edi=deadbeef\r\n"
     "    eip=00401a2c esp=0019fe80 ebp=0019fea4 iopl=0         nv up ei pl zr na pe nc\r\n"
     "    cs=001b  ss=0023  ds=002b  es=0033  fs=003b  gs=0043             efl=00000246\r\n",
     false},

    {"EFlags 0xED7, all eight flags set",
     {.Year = 1999,
      .Month = 12,
      .DayOfWeek = 5,
      .Day = 31,
      .Hour = 23,
      .Minute = 59,
      .Second = 59,
      .Milliseconds = 999},
     1,
     7,
     {.Code = 0xE06D7364, .Address = 0x7C812AFB},
     {.Eax = 0xFFFFFFFF,
      .Ebx = 0x80000000,
      .Ecx = 0x0000FFFF,
      .Edx = 0x12345678,
      .Esi = 0x9ABCDEF0,
      .Edi = 0x00000010,
      .Eip = 0x7C812AFB,
      .Esp = 0x0012F6A0,
      .Ebp = 0x0012F6F0,
      .EFlags = 0xED7,
      .SegCs = 0x1B,
      .SegSs = 0x23,
      .SegDs = 0x23,
      .SegEs = 0x23,
      .SegFs = 0x3B,
      .SegGs = 0x00},
     "1999-12-31 23:59:59.999\r\n"
     "    pid=1  tid=7(7)  addr=7c812afb  code=e06d7364\r\n"
     "    eax=ffffffff ebx=80000000 ecx=0000ffff edx=12345678 esi=9abcdef0 edi=00000010\r\n"
     "    eip=7c812afb esp=0012f6a0 ebp=0012f6f0 iopl=0         ov dn ei ng zr ac pe cy\r\n"
     "    cs=001b  ss=0023  ds=0023  es=0023  fs=003b  gs=0000             efl=00000ed7\r\n",
     false},

    // Both I/O privilege bits, the flags alternating, and bits that no
    // mnemonic shows (reserved ones and those above the I/O privilege level).
    {"both I/O privilege bits",
     {.Year = 2030,
      .Month = 1,
      .DayOfWeek = 3,
      .Day = 2,
      .Hour = 0,
      .Minute = 0,
      .Second = 0,
      .Milliseconds = 0},
     65536,
     0xFFFF,
     {.Code = 0xC0000095, .Address = 0x10001000},
     {.Eax = 0x10,
      .Ebx = 0x20,
      .Ecx = 0x30,
      .Edx = 0x40,
      .Esi = 0x50,
      .Edi = 0x60,
      .Eip = 0x10001000,
      .Esp = 0x70,
      .Ebp = 0x80,
      .EFlags = 0x002538BB,
      .SegCs = 1,
      .SegSs = 2,
      .SegDs = 3,
      .SegEs = 4,
      .SegFs = 5,
      .SegGs = 6},
     "2030-01-02 00:00:00.000\r\n"
     "    pid=65536  tid=65535(ffff)  addr=10001000  code=c0000095\r\n"
     "    eax=00000010 ebx=00000020 ecx=00000030 edx=00000040 esi=00000050 edi=00000060\r\n"
     "    eip=10001000 esp=00000070 ebp=00000080 iopl=3         ov up di ng nz ac po cy\r\n"
     "    cs=0001  ss=0002  ds=0003  es=0004  fs=0005  gs=0006             efl=002538bb\r\n",
     false},

    {"every value zero",
     {.Year = 0,
      .Month = 0,
      .DayOfWeek = 0,
      .Day = 0,
      .Hour = 0,
      .Minute = 0,
      .Second = 0,
      .Milliseconds = 0},
     0,
     0,
     {.Code = 0, .Address = 0},
     {.Eax = 0,
      .Ebx = 0,
      .Ecx = 0,
      .Edx = 0,
      .Esi = 0,
      .Edi = 0,
      .Eip = 0,
      .Esp = 0,
      .Ebp = 0,
      .EFlags = 0,
      .SegCs = 0,
      .SegSs = 0,
      .SegDs = 0,
      .SegEs = 0,
      .SegFs = 0,
      .SegGs = 0},
     "0000-00-00 00:00:00.000\r\n"
     "    pid=0  tid=0(0)  addr=00000000  code=00000000\r\n"
     "    eax=00000000 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000\r\n"
     "    eip=00000000 esp=00000000 ebp=00000000 iopl=0         nv up di pl nz na po nc\r\n"
     "    cs=0000  ss=0000  ds=0000  es=0000  fs=0000  gs=0000             efl=00000000\r\n",
     false},

    // Five digits in every time field, ids that %d prints with a sign, and
    // junk above every 16-bit selector, which the record leaves out: the
    // longest record there is.
    {"every field at its widest",
     {.Year = 65535,
      .Month = 54321,
      .DayOfWeek = 6,
      .Day = 43210,
      .Hour = 32109,
      .Minute = 21098,
      .Second = 10987,
      .Milliseconds = 60000},
     0x80000000,
     0xC0DE1234,
     {.Code = 0x89ABCDEF, .Address = 0xFEDCBA98},
     {.Eax = 0xA1A2A3A4,
      .Ebx = 0xB1B2B3B4,
      .Ecx = 0xC1C2C3C4,
      .Edx = 0xD1D2D3D4,
      .Esi = 0xE1E2E3E4,
      .Edi = 0xF1F2F3F4,
      .Eip = 0x9A9B9C9D,
      .Esp = 0x8A8B8C8D,
      .Ebp = 0x7A7B7C7D,
      .EFlags = 0xFFFFEFFF,
      .SegCs = 0x10000023,
      .SegSs = 0x2000002B,
      .SegDs = 0x3000002B,
      .SegEs = 0x4000002B,
      .SegFs = 0x50000053,
      .SegGs = 0x6000002B},
     "65535-54321-43210 32109:21098:10987.60000\r\n"
     "    pid=-2147483648  tid=-1059188172(c0de1234)  addr=fedcba98  code=89abcdef\r\n"
     "    eax=a1a2a3a4 ebx=b1b2b3b4 ecx=c1c2c3c4 edx=d1d2d3d4 esi=e1e2e3e4 edi=f1f2f3f4\r\n"
     "    eip=9a9b9c9d esp=8a8b8c8d ebp=7a7b7c7d iopl=2         ov dn ei ng zr ac pe cy\r\n"
     "    cs=0023  ss=002b  ds=002b  es=002b  fs=0053  gs=002b             efl=ffffefff\r\n",
     true},
};

// Five lines, each ended by CR LF, and no other control character.
void ExpectFiveCrLfLines(const std::string& record) {
  size_t lineEnds = 0;
  for (size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (c == '\r') {
      // The byte after the CR must lie inside the text before it is compared. A failure here
      // leaves only this helper; the calling test goes on.
      ASSERT_LT(i + 1, record.size()) << "CR at the very end";
      EXPECT_EQ(record[i + 1], '\n') << "CR without LF at " << i;
      // Counted even when the LF is missing, so that error is reported by the check above and not
      // a second time by the total.
      ++lineEnds;
      // Steps over the byte after the CR; a proper LF would otherwise fail the printable check
      // below.
      ++i;
      continue;
    }
    // Printable ASCII only, so a bare LF (0x0A), a tab or DEL (0x7F) fails. Bytes from 0x80 up
    // fail whether char is signed or not: they are either negative or above the limit. The cast
    // prints the byte as a number.
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " at " << i;
  }
  EXPECT_EQ(lineEnds, 5u);
  // On a shorter record the unsigned size() - 2 below would wrap round and substr would throw.
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
}

TEST(CrashRecordX86, WholeRecordsByteForByteAndTheWidestIs370Bytes) {
  for (const RecordCase& c : kRecords) {
    // Adds the case's name to failures, including those raised inside the helper, which is not
    // told which case it checks.
    SCOPED_TRACE(c.Name);
    char buffer[kCrashRecordCapacity];
    // A buffer that happened to hold zeros could hide a missing terminator.
    std::memset(buffer, 0xA5, sizeof buffer);
    FormatCrashRecord(buffer, c.Time, c.ProcessId, c.ThreadId, c.Exception, c.Registers);
    // Guards the string constructor below, which reads until it meets a NUL.
    ASSERT_NE(std::memchr(buffer, 0, sizeof buffer), nullptr) << "not terminated";
    const std::string record(buffer);
    EXPECT_EQ(record, c.Expected);
    EXPECT_LE(record.size(), 370u);
    ExpectFiveCrLfLines(record);
    // The reference that the Windows tests hold records against prints the
    // same bytes as the records written out by hand.
    EXPECT_EQ(ReferenceRecordX86(c.Time, c.ProcessId, c.ThreadId, c.Exception, c.Registers),
              c.Expected);
    if (c.Widest) {
      // The lines add up as 43 + 78 + 83 + 83 + 83 = 370, CR LF included and the NUL not, so the
      // buffer needs at least 371 bytes.
      EXPECT_EQ(std::strlen(c.Expected), 370u);  // the fixture itself
      EXPECT_EQ(record.size(), 370u);
      // Ties the header's constant to the counted length; altering either one alone fails here.
      EXPECT_EQ(record.size(), kCrashRecordMaxLengthX86);
    }
  }
}

}  // namespace
