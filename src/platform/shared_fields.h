// The interlocked operations on the fields of the section that the host and
// its handler share (crash/pure/handover_section.h), which are int32_t there
// and LONG to the platform: the same 32 bits.
#pragma once

#include <cstdint>

#include "platform/win32_platform.h"

static_assert(sizeof(LONG) == sizeof(int32_t), "a shared field is a LONG to the platform");

inline volatile LONG* AsShared(volatile int32_t& field) {
  return reinterpret_cast<volatile LONG*>(&field);
}
inline int32_t ReadShared(volatile int32_t& field) { return AtomicRead(AsShared(field)); }
inline void WriteShared(volatile int32_t& field, int32_t value) {
  AtomicWrite(AsShared(field), value);
}
// Stores `value` when the field holds `expected`; returns what it held.
inline int32_t ExchangeSharedIf(volatile int32_t& field, int32_t value, int32_t expected) {
  return CompareExchange(AsShared(field), value, expected);
}
