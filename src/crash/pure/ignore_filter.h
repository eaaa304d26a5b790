// The fixed list of exception codes that the crash handler passes over.
#pragma once

#include <cstdint>

// True when `code` is one the recorder ignores: notifications, breakpoints,
// codes that runtimes raise for their own handled exceptions, and a few that
// are too common to be worth a dump.
bool IsIgnoredExceptionCode(uint32_t code);

// STATUS_STACK_OVERFLOW: on the list, since the overflowing thread has no
// stack left for a report of its own, and recorded while a report thread of
// the recorder's own writes reports for it.
constexpr uint32_t kStackOverflowCode = 0xC00000FDu;
