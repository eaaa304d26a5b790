#include "ignore_filter.h"

bool IsIgnoredExceptionCode(uint32_t code) {
  // Ranges first, then the single codes as one switch, which the compiler
  // turns into a short search rather than a chain of 28 comparisons.
  if (code - 0x00000500u <= 0x00000FFFu - 0x00000500u) return true;
  if (code - 0x40010001u <= 0x4001000Au - 0x40010001u) return true;
  switch (code) {
    case 0x00000005u:  // ERROR_ACCESS_DENIED
    case 0x00000006u:  // ERROR_INVALID_HANDLE
    case 0x02345678u:
    case 0x406D1388u:  // thread naming for debuggers
    case 0x80000003u:  // STATUS_BREAKPOINT
    case 0x80000004u:  // STATUS_SINGLE_STEP
    case 0xC0000094u:  // STATUS_INTEGER_DIVIDE_BY_ZERO
    case 0xC00000FDu:  // STATUS_STACK_OVERFLOW
    case 0xC000013Au:  // STATUS_CONTROL_C_EXIT
    // Runtime exception codes: the low three bytes read as ASCII, each seen
    // with the high byte 0xC0 and 0xE0.
    case 0xC0434352u:  // CCR
    case 0xC0434F4Du:  // COM
    case 0xC0434F4Eu:  // CON
    case 0xC0455858u:  // EXX
    case 0xC0524F54u:  // ROT
    case 0xC053534Fu:  // SSO
    case 0xC06D7363u:  // msc
    case 0xE0434352u:  // CCR: .NET 4 and later
    case 0xE0434F4Du:  // COM: earlier .NET runtimes
    case 0xE0434F4Eu:  // CON
    case 0xE0455858u:  // EXX
    case 0xE0524F54u:  // ROT
    case 0xE053534Fu:  // SSO
    case 0xE06D7363u:  // msc: a Visual C++ throw
      return true;
    default:
      return false;
  }
}
