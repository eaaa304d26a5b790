// The fixed list of exception codes that the crash handler passes over.
#pragma once

#include <cstdint>

// True when `code` is one the recorder ignores: notifications, breakpoints,
// codes that runtimes raise for their own handled exceptions, and a few that
// are too common to be worth a dump.
bool IsIgnoredExceptionCode(uint32_t code);
