// Reads a fuzzer's input front to back as small integers. Past the end every
// read yields 0, so any input, even an empty one, decodes to some case, and
// seed files can be written by hand in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash/pure/crash_types.h"

struct FuzzInput {
  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;

  bool AtEnd() const { return Position >= Size; }
  uint8_t Byte() { return AtEnd() ? 0 : Data[Position++]; }
  // Little-endian; the halves are read in separate statements to fix the order.
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | (static_cast<uint64_t>(U32()) << 32);
  }
};

// Any eight 16-bit time fields, also ones no clock gives (year 65535).
inline CrashTime ReadCrashTime(FuzzInput& in) {
  CrashTime t{};
  t.Year = in.U16();
  t.Month = in.U16();
  t.DayOfWeek = in.U16();
  t.Day = in.U16();
  t.Hour = in.U16();
  t.Minute = in.U16();
  t.Second = in.U16();
  t.Milliseconds = in.U16();
  return t;
}

// `length` units from the input (a byte each for char, two for char16_t);
// once it runs dry the units read so far are repeated, so a short input
// still reaches the long cases. A NUL unit becomes `nulReplacement` (pass
// NUL itself to keep them).
template <typename Unit>
std::basic_string<Unit> ReadUnits(FuzzInput& in, size_t length, Unit nulReplacement) {
  std::basic_string<Unit> units;
  units.reserve(length);
  size_t fresh = 0;
  while (units.size() < length) {
    Unit unit;
    if (!in.AtEnd()) {
      unit = static_cast<Unit>(sizeof(Unit) == 1 ? in.Byte() : in.U16());
      if (unit == Unit(0)) unit = nulReplacement;
      ++fresh;
    } else {
      unit = fresh > 0 ? units[units.size() % fresh] : Unit('a');
    }
    units.push_back(unit);
  }
  return units;
}

// An exact-size heap copy with its NUL, so that AddressSanitizer sees any
// read past the terminator.
template <typename Unit>
std::unique_ptr<Unit[]> HeapString(const std::basic_string<Unit>& text) {
  std::unique_ptr<Unit[]> copy(new Unit[text.size() + 1]);
  for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i];
  copy[text.size()] = Unit(0);
  return copy;
}

// A property does not hold: say which and let libFuzzer keep the input.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
