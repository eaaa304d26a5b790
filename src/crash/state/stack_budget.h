// How much of the faulting thread's stack each part of a report needs. The
// figures differ per architecture, so each has its own file of them.
#pragma once

#include <cstdint>

#include "platform/win32_platform.h"

#if defined(_WIN64)
#include "crash/state/stack_budget_x64.h"
#else
#include "crash/state/stack_budget_x86.h"
#endif

// What is left of the calling thread's stack below `local` (one of the
// caller's own variables), less the pages the platform keeps at its bottom.
inline uint32_t StackLeftBelow(const void* local) {
  const uintptr_t below = StackBytesBelow(local);
  return below > kStackGuardReserve ? static_cast<uint32_t>(below - kStackGuardReserve) : 0;
}

// With the report thread on: what the calling thread can still write below
// `local`, read with no call. Where the stack can still grow, that is down to
// what StackLeftBelow counts from; where it cannot (a stack overflow, whose
// handler runs inside the pages StackLeftBelow keeps), down to the lowest
// committed page, which is then all there is.
inline uint32_t StackRoomBelow(const void* local) {
  const auto at = reinterpret_cast<uintptr_t>(local);
  const uintptr_t committed = CommittedStackLimit();
  const uintptr_t reservation = StackReservationBase();
  const uintptr_t growable = reservation != 0 ? reservation + kStackGuardReserve : committed;
  const uintptr_t lowest = committed < growable ? committed : growable;
  return at > lowest ? static_cast<uint32_t>(at - lowest) : 0;
}
