// The ignore list at every edge: each range from both sides, each single code
// with its neighbours, and the letter codes in both their 0xC0 and 0xE0 forms.
#include "crash/pure/ignore_filter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr bool kIgnored = true;
constexpr bool kRecorded = false;

struct CodeCase {
  uint32_t Code;
  bool Ignored;
};

constexpr CodeCase kCodes[] = {
    {0x00000000, kRecorded},
    // ERROR_ACCESS_DENIED and ERROR_INVALID_HANDLE
    {0x00000004, kRecorded},
    {0x00000005, kIgnored},
    {0x00000006, kIgnored},
    {0x00000007, kRecorded},
    // 0x500 to 0xFFF, inclusive
    {0x000004FF, kRecorded},
    {0x00000500, kIgnored},
    {0x00000501, kIgnored},
    {0x00000800, kIgnored},
    {0x00000FFE, kIgnored},
    {0x00000FFF, kIgnored},
    {0x00001000, kRecorded},
    {0x00010500, kRecorded},  // range digits in a higher byte
    {0x80000500, kRecorded},  // compared as unsigned, not as a negative number
    {0xFFFFF500, kRecorded},
    {0x02345677, kRecorded},
    {0x02345678, kIgnored},
    {0x02345679, kRecorded},
    // the debugger notifications, 0x40010001 to 0x4001000A inclusive
    {0x40010000, kRecorded},
    {0x40010001, kIgnored},
    {0x40010005, kIgnored},  // DBG_CONTROL_C
    {0x40010006, kIgnored},  // DBG_PRINTEXCEPTION_C
    {0x40010009, kIgnored},
    {0x4001000A, kIgnored},  // DBG_PRINTEXCEPTION_WIDE_C
    {0x4001000B, kRecorded},
    {0x00010001, kRecorded},
    {0xC0010001, kRecorded},
    // thread naming
    {0x406D1387, kRecorded},
    {0x406D1388, kIgnored},
    {0x406D1389, kRecorded},
    // breakpoint and single step
    {0x80000001, kRecorded},
    {0x80000002, kRecorded},
    {0x80000003, kIgnored},
    {0x80000004, kIgnored},
    {0x80000005, kRecorded},
    {0x00000003, kRecorded},
    {0x40000003, kRecorded},
    // access violation and the ignored status codes with their neighbours
    {0xC0000005, kRecorded},
    {0xC0000093, kRecorded},
    {0xC0000094, kIgnored},
    {0xC0000095, kRecorded},
    {0xC00000FC, kRecorded},
    {0xC00000FD, kIgnored},
    {0xC00000FE, kRecorded},
    {0xC0000139, kRecorded},
    {0xC000013A, kIgnored},
    {0xC000013B, kRecorded},
    {0x80000094, kRecorded},
    {0xE00000FD, kRecorded},
    // CCR
    {0xC0434351, kRecorded},
    {0xC0434352, kIgnored},
    {0xC0434353, kRecorded},
    {0xE0434351, kRecorded},
    {0xE0434352, kIgnored},
    {0xE0434353, kRecorded},
    {0xD0434352, kRecorded},
    {0xA0434352, kRecorded},
    {0x00434352, kRecorded},
    // COM and CON
    {0xC0434F4C, kRecorded},
    {0xC0434F4D, kIgnored},
    {0xC0434F4E, kIgnored},
    {0xC0434F4F, kRecorded},
    {0xE0434F4C, kRecorded},
    {0xE0434F4D, kIgnored},
    {0xE0434F4E, kIgnored},
    {0xE0434F4F, kRecorded},
    {0xF0434F4D, kRecorded},
    {0xC1434F4E, kRecorded},
    // EXX
    {0xC0455857, kRecorded},
    {0xC0455858, kIgnored},
    {0xC0455859, kRecorded},
    {0xE0455857, kRecorded},
    {0xE0455858, kIgnored},
    {0xE0455859, kRecorded},
    {0xE1455858, kRecorded},
    // ROT
    {0xC0524F53, kRecorded},
    {0xC0524F54, kIgnored},
    {0xC0524F55, kRecorded},
    {0xE0524F53, kRecorded},
    {0xE0524F54, kIgnored},
    {0xE0524F55, kRecorded},
    {0xC0524E54, kRecorded},
    // SSO
    {0xC053534E, kRecorded},
    {0xC053534F, kIgnored},
    {0xC0535350, kRecorded},
    {0xE053534E, kRecorded},
    {0xE053534F, kIgnored},
    {0xE0535350, kRecorded},
    // msc
    {0xC06D7362, kRecorded},
    {0xC06D7363, kIgnored},
    {0xC06D7364, kRecorded},
    {0xE06D7362, kRecorded},
    {0xE06D7363, kIgnored},
    {0xE06D7364, kRecorded},
    {0x406D7363, kRecorded},
    {0xE16D7363, kRecorded},
    {0xFFFFFFFF, kRecorded},
};

TEST(IgnoreFilter, EveryEdgeOfTheList) {
  for (const CodeCase& c : kCodes) {
    EXPECT_EQ(IsIgnoredExceptionCode(c.Code), c.Ignored)
        << std::hex << std::showbase << c.Code
        << (c.Ignored ? " must be ignored" : " must be recorded");
  }
}

}  // namespace
