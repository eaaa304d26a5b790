// How much of the faulting thread's stack each part of a report needs. The
// figures differ per architecture, so each has its own file of them.
#pragma once

#include <cstdint>

#include "../platform/win32_platform.h"

#if defined(_WIN64)
#include "stack_budget_x64.h"
#else
#include "stack_budget_x86.h"
#endif

// What is left of the calling thread's stack below `local` (one of the
// caller's own variables), less the pages the platform keeps at its bottom.
inline uint32_t StackLeftBelow(const void* local) {
  const uintptr_t below = StackBytesBelow(local);
  return below > kStackGuardReserve ? static_cast<uint32_t>(below - kStackGuardReserve) : 0;
}
