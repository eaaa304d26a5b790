// Helpers shared by the native tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

// A NUL-terminated copy in a heap block of exactly size + 1 units, so that
// AddressSanitizer reports any read past the terminator.
template <typename Unit>
std::unique_ptr<Unit[]> ExactCopy(const std::basic_string<Unit>& text) {
  auto copy = std::make_unique<Unit[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

// `count` copies of `unit`, for the long paths and names.
inline std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }
