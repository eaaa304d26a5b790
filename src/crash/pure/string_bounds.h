// Length of a NUL-terminated string, examining at most a fixed number of units.
#pragma once

#include <cstddef>

// Returns the number of units before the first NUL, or `limit` when none of
// the first `limit` units is a NUL (the caller treats that as invalid).
template <typename Unit>
constexpr size_t BoundedLength(const Unit* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != Unit(0)) ++length;
  return length;
}
