#include "crash/pure/ignore_filter.h"

#include <cstddef>

namespace {

// The single codes of the list. The list is part of what hosts rely on, so a
// code stays on it even where no reason for it is known: dropping one would
// start recording what a host may raise and expect to pass unrecorded.
constexpr uint32_t kIgnoredCodes[] = {
    0x00000005u,  // ERROR_ACCESS_DENIED
    0x00000006u,  // ERROR_INVALID_HANDLE
    0x02345678u,  // no system or runtime that raises it is known to us; no reason known
    // GCC's unwinder on SEH (x64 MinGW): a C++ throw, the unwind to its
    // catch, and a forced unwind; the low three bytes read "GCC".
    0x20474343u, 0x21474343u, 0x22474343u,
    0x406D1388u,  // thread naming for debuggers
    0x80000003u,  // STATUS_BREAKPOINT
    0x80000004u,  // STATUS_SINGLE_STEP
    0xC0000094u,  // STATUS_INTEGER_DIVIDE_BY_ZERO
    0xC00000FDu,  // STATUS_STACK_OVERFLOW
    0xC000013Au,  // STATUS_CONTROL_C_EXIT
    // Runtime exception codes: the low three bytes read as ASCII, each seen
    // with the high byte 0xC0 and 0xE0.
    0xC0434352u,  // CCR
    0xC0434F4Du,  // COM
    0xC0434F4Eu,  // CON
    0xC0455858u,  // EXX
    0xC0524F54u,  // ROT
    0xC053534Fu,  // SSO
    0xC06D7363u,  // msc
    0xE0434352u,  // CCR: .NET 4 and later
    0xE0434F4Du,  // COM: earlier .NET runtimes
    0xE0434F4Eu,  // CON
    0xE0455858u,  // EXX
    0xE0524F54u,  // ROT
    0xE053534Fu,  // SSO
    0xE06D7363u,  // msc: a Visual C++ throw
};

// A single code can only be in the one slot that this multiply picks: one
// load and one comparison, with no branch to mispredict, about twice as fast
// as a switch's search tree (tests/bench). The multiplier is one that spreads
// the codes over the slots without a clash, checked below.
constexpr size_t kSlotBits = 5;
constexpr uint32_t kSlotMultiplier = 0x1C2B8865u;

constexpr uint32_t SlotOf(uint32_t code) { return (code * kSlotMultiplier) >> (32 - kSlotBits); }

struct SlotTable {
  uint32_t Codes[size_t{1} << kSlotBits];
};

constexpr SlotTable MakeSlotTable() {
  SlotTable table{};
  // An empty slot holds a code that belongs to another slot, so no code can
  // match it.
  for (uint32_t& slot : table.Codes) slot = kIgnoredCodes[0];
  for (uint32_t code : kIgnoredCodes) table.Codes[SlotOf(code)] = code;
  return table;
}

constexpr SlotTable kSlotTable = MakeSlotTable();

constexpr bool EveryCodeHasItsSlot() {
  for (uint32_t code : kIgnoredCodes) {
    if (kSlotTable.Codes[SlotOf(code)] != code) return false;
  }
  return true;
}
static_assert(EveryCodeHasItsSlot(), "two ignored codes share a slot: pick another multiplier");

}  // namespace

bool IsIgnoredExceptionCode(uint32_t code) {
  // Bitwise rather than short-circuit, so that the result costs no branch.
  // 0x500 to 0xFFF: small values that read as Win32 error numbers rather
  // than exception codes (which carry a severity in their top bits); we know
  // of nothing that raises them, and they stay for the reason above.
  // 0x40010001 to 0x4001000A: the debugger notifications (DBG_CONTROL_C,
  // DBG_PRINTEXCEPTION_C and its wide twin among them).
  const unsigned inRanges = unsigned{code - 0x00000500u <= 0x00000FFFu - 0x00000500u} |
                            unsigned{code - 0x40010001u <= 0x4001000Au - 0x40010001u};
  return (inRanges | unsigned{kSlotTable.Codes[SlotOf(code)] == code}) != 0;
}
