// Interlocked operations, for the handler handle that two threads may arm
// or disarm at once.
#pragma once

#include <windows.h>

// Stores `value` when `*target` equals `expected`; returns what was there.
inline void* CompareExchangePointer(void* volatile* target, void* value, void* expected) {
  return InterlockedCompareExchangePointer(target, value, expected);
}
