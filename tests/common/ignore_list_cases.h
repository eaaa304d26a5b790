// The ignore list at every edge, one table for every test of it: each range
// from both sides, each single code with its neighbours, the letter codes in
// both their 0xC0 and 0xE0 forms, and common faults that are recorded. The
// native tests take every row; the Windows programs under Wine take the rows
// marked for them (both sides of each edge), since there each row costs a
// report and a dump.
#pragma once

#include <cstdint>
#include <vector>

struct IgnoreListCase {
  uint32_t Code;
  bool Ignored;
  bool UnderWine;
};

inline constexpr bool kIgnored = true;
inline constexpr bool kRecorded = false;
inline constexpr bool kUnderWine = true;
inline constexpr bool kNativeOnly = false;

inline constexpr IgnoreListCase kIgnoreListCases[] = {
    {0x00000000, kRecorded, kUnderWine},
    // ERROR_ACCESS_DENIED and ERROR_INVALID_HANDLE
    {0x00000004, kRecorded, kUnderWine},
    {0x00000005, kIgnored, kUnderWine},
    {0x00000006, kIgnored, kUnderWine},
    {0x00000007, kRecorded, kUnderWine},
    // 0x500 to 0xFFF, inclusive
    {0x000004FF, kRecorded, kUnderWine},
    {0x00000500, kIgnored, kUnderWine},
    {0x00000501, kIgnored, kNativeOnly},
    {0x00000800, kIgnored, kNativeOnly},
    {0x00000FFE, kIgnored, kNativeOnly},
    {0x00000FFF, kIgnored, kUnderWine},
    {0x00001000, kRecorded, kUnderWine},
    {0x00010500, kRecorded, kNativeOnly},  // range digits in a higher byte
    {0x80000500, kRecorded, kNativeOnly},  // compared as unsigned, not as a negative number
    {0xFFFFF500, kRecorded, kNativeOnly},
    {0x02345677, kRecorded, kUnderWine},
    {0x02345678, kIgnored, kUnderWine},
    {0x02345679, kRecorded, kUnderWine},
    // GCC's unwinder on SEH: throw, unwind, forced unwind ("GCC" in the low
    // three bytes), and the codes around them
    {0x1F474343, kRecorded, kNativeOnly},
    {0x20474342, kRecorded, kUnderWine},
    {0x20474343, kIgnored, kUnderWine},
    {0x20474344, kRecorded, kNativeOnly},
    {0x21474343, kIgnored, kUnderWine},
    {0x22474343, kIgnored, kUnderWine},
    {0x22474344, kRecorded, kUnderWine},
    {0x23474343, kRecorded, kUnderWine},
    {0xE0474343, kRecorded, kNativeOnly},
    {0x20474443, kRecorded, kNativeOnly},
    // the debugger notifications, 0x40010001 to 0x4001000A inclusive
    {0x40010000, kRecorded, kUnderWine},
    {0x40010001, kIgnored, kUnderWine},
    {0x40010005, kIgnored, kUnderWine},  // DBG_CONTROL_C
    {0x40010006, kIgnored, kUnderWine},  // DBG_PRINTEXCEPTION_C
    {0x40010009, kIgnored, kNativeOnly},
    {0x4001000A, kIgnored, kUnderWine},  // DBG_PRINTEXCEPTION_WIDE_C
    {0x4001000B, kRecorded, kUnderWine},
    {0x00010001, kRecorded, kNativeOnly},
    {0xC0010001, kRecorded, kNativeOnly},
    // thread naming
    {0x406D1387, kRecorded, kUnderWine},
    {0x406D1388, kIgnored, kUnderWine},
    {0x406D1389, kRecorded, kUnderWine},
    // breakpoint and single step
    {0x80000001, kRecorded, kNativeOnly},
    {0x80000002, kRecorded, kUnderWine},
    {0x80000003, kIgnored, kUnderWine},
    {0x80000004, kIgnored, kUnderWine},
    {0x80000005, kRecorded, kUnderWine},
    {0x00000003, kRecorded, kNativeOnly},
    {0x40000003, kRecorded, kNativeOnly},
    // access violation and the ignored status codes with their neighbours
    {0xC0000005, kRecorded, kUnderWine},
    {0xC0000093, kRecorded, kUnderWine},
    {0xC0000094, kIgnored, kUnderWine},
    {0xC0000095, kRecorded, kUnderWine},
    {0xC00000FC, kRecorded, kUnderWine},
    {0xC00000FD, kIgnored, kUnderWine},
    {0xC00000FE, kRecorded, kUnderWine},
    {0xC0000139, kRecorded, kUnderWine},
    {0xC000013A, kIgnored, kUnderWine},
    {0xC000013B, kRecorded, kUnderWine},
    {0x80000094, kRecorded, kNativeOnly},
    {0xE00000FD, kRecorded, kNativeOnly},
    // CCR
    {0xC0434351, kRecorded, kUnderWine},
    {0xC0434352, kIgnored, kUnderWine},
    {0xC0434353, kRecorded, kNativeOnly},
    {0xE0434351, kRecorded, kNativeOnly},
    {0xE0434352, kIgnored, kUnderWine},
    {0xE0434353, kRecorded, kNativeOnly},
    {0xD0434352, kRecorded, kNativeOnly},
    {0xA0434352, kRecorded, kNativeOnly},
    {0x00434352, kRecorded, kNativeOnly},
    // COM and CON
    {0xC0434F4C, kRecorded, kNativeOnly},
    {0xC0434F4D, kIgnored, kUnderWine},
    {0xC0434F4E, kIgnored, kUnderWine},
    {0xC0434F4F, kRecorded, kNativeOnly},
    {0xE0434F4C, kRecorded, kNativeOnly},
    {0xE0434F4D, kIgnored, kUnderWine},
    {0xE0434F4E, kIgnored, kUnderWine},
    {0xE0434F4F, kRecorded, kNativeOnly},
    {0xF0434F4D, kRecorded, kNativeOnly},
    {0xC1434F4E, kRecorded, kNativeOnly},
    // EXX
    {0xC0455857, kRecorded, kNativeOnly},
    {0xC0455858, kIgnored, kUnderWine},
    {0xC0455859, kRecorded, kNativeOnly},
    {0xE0455857, kRecorded, kNativeOnly},
    {0xE0455858, kIgnored, kUnderWine},
    {0xE0455859, kRecorded, kNativeOnly},
    {0xE1455858, kRecorded, kNativeOnly},
    // ROT
    {0xC0524F53, kRecorded, kNativeOnly},
    {0xC0524F54, kIgnored, kUnderWine},
    {0xC0524F55, kRecorded, kNativeOnly},
    {0xE0524F53, kRecorded, kNativeOnly},
    {0xE0524F54, kIgnored, kUnderWine},
    {0xE0524F55, kRecorded, kNativeOnly},
    {0xC0524E54, kRecorded, kNativeOnly},
    // SSO
    {0xC053534E, kRecorded, kNativeOnly},
    {0xC053534F, kIgnored, kUnderWine},
    {0xC0535350, kRecorded, kNativeOnly},
    {0xE053534E, kRecorded, kNativeOnly},
    {0xE053534F, kIgnored, kUnderWine},
    {0xE0535350, kRecorded, kNativeOnly},
    // msc
    {0xC06D7362, kRecorded, kNativeOnly},
    {0xC06D7363, kIgnored, kUnderWine},
    {0xC06D7364, kRecorded, kUnderWine},
    {0xE06D7362, kRecorded, kUnderWine},
    {0xE06D7363, kIgnored, kUnderWine},
    {0xE06D7364, kRecorded, kUnderWine},
    {0x406D7363, kRecorded, kNativeOnly},
    {0xE16D7363, kRecorded, kNativeOnly},
    {0xEFFFFFFF, kRecorded, kUnderWine},
    {0xFFFFFFFF, kRecorded, kUnderWine},
    // common faults, none of them on the list
    {0xC000001D, kRecorded, kNativeOnly},
    {0xC000008E, kRecorded, kNativeOnly},
    {0xC0000096, kRecorded, kNativeOnly},
    {0xC0000374, kRecorded, kNativeOnly},
    {0xC0000409, kRecorded, kNativeOnly},
    {0xE0000001, kRecorded, kNativeOnly},
};

// The codes of the rows for the programs under Wine that are ignored (or,
// with false, recorded).
inline std::vector<uint32_t> UnderWineCodes(bool ignored) {
  std::vector<uint32_t> codes;
  for (const IgnoreListCase& c : kIgnoreListCases) {
    if (c.UnderWine && c.Ignored == ignored) codes.push_back(c.Code);
  }
  return codes;
}

// The list's single codes, apart from its two ranges, for the benchmarks'
// other forms of the filter.
inline constexpr uint32_t kIgnoredSingleCodes[] = {
    0x00000005, 0x00000006, 0x02345678, 0x20474343, 0x21474343, 0x22474343, 0x406D1388,
    0x80000003, 0x80000004, 0xC0000094, 0xC00000FD, 0xC000013A, 0xC0434352, 0xC0434F4D,
    0xC0434F4E, 0xC0455858, 0xC0524F54, 0xC053534F, 0xC06D7363, 0xE0434352, 0xE0434F4D,
    0xE0434F4E, 0xE0455858, 0xE0524F54, 0xE053534F, 0xE06D7363};
