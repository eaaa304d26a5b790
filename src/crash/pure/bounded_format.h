// A small printf-style formatter that never writes past its buffer.
//
// The crash path may not call the C runtime, and the runtimes disagree on
// what %s means in a wide format, so every text of the recorder is produced
// here. It knows exactly what the recorder's formats use: literal text, %%,
// %d, %x, %X and %s, each with an optional zero flag and width, and %lld,
// %llx and %llX for 64-bit values. The output
// is always NUL-terminated when there is room for anything at all; a text
// longer than capacity - 1 units is cut to its first capacity - 1 units.
#pragma once

#include <cstddef>
#include <cstdint>

// One argument of a format. %d reads the low 32 bits of Number as signed, %x
// and %X as unsigned; with ll they read all 64 bits. %s reads Text (a null
// Text prints nothing).
template <typename Unit>
struct FormatArg {
  uint64_t Number;
  const Unit* Text;
};

template <typename Unit>
constexpr FormatArg<Unit> MakeFormatArg(int32_t value) {
  return {static_cast<uint32_t>(value), nullptr};
}
template <typename Unit>
constexpr FormatArg<Unit> MakeFormatArg(uint64_t value) {
  return {value, nullptr};
}
template <typename Unit>
constexpr FormatArg<Unit> MakeFormatArg(uint32_t value) {
  return {value, nullptr};
}
template <typename Unit>
constexpr FormatArg<Unit> MakeFormatArg(uint16_t value) {
  return {value, nullptr};
}
template <typename Unit>
constexpr FormatArg<Unit> MakeFormatArg(const Unit* text) {
  return {0, text};
}

// Where the output goes; Put drops every unit once the buffer is full.
template <typename Unit>
struct BoundedOutput {
  Unit* Buffer;
  size_t Limit;  // capacity - 1: the units that may hold text
  size_t Length;
};

template <typename Unit>
inline bool IsFull(const BoundedOutput<Unit>& out) {
  return out.Length >= out.Limit;
}

template <typename Unit>
inline void Put(BoundedOutput<Unit>& out, Unit unit) {
  if (out.Length < out.Limit) out.Buffer[out.Length++] = unit;
}

template <typename Unit>
inline void PutRepeated(BoundedOutput<Unit>& out, Unit unit, size_t count) {
  while (count-- > 0 && !IsFull(out)) Put(out, unit);
}

// Divides a 64-bit `value` by 10 in 16-bit steps, each a 32-bit division:
// a 64-bit division would be a call into the compiler's runtime on x86,
// which the module does not link. Returns the remainder.
inline uint32_t DivideBy10(uint64_t& value) {
  uint64_t quotient = 0;
  uint32_t remainder = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const uint32_t current = (remainder << 16) | static_cast<uint32_t>((value >> shift) & 0xFFFFu);
    quotient |= static_cast<uint64_t>(current / 10) << shift;
    remainder = current % 10;
  }
  value = quotient;
  return remainder;
}

// The digits of `magnitude`, last digit first; returns how many.
inline size_t ReverseDigits(char (&digits)[20], uint64_t magnitude, bool hex, bool upperCase) {
  const char* digitSet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  size_t digitCount = 0;
  if (hex) {
    do {
      digits[digitCount++] = digitSet[magnitude & 0xFu];
      magnitude >>= 4;
    } while (magnitude != 0);
    return digitCount;
  }
  while (magnitude > 0xFFFFFFFFu) digits[digitCount++] = digitSet[DivideBy10(magnitude)];
  auto small = static_cast<uint32_t>(magnitude);
  do {
    digits[digitCount++] = digitSet[small % 10];
    small /= 10;
  } while (small != 0);
  return digitCount;
}

// Writes `magnitude` in base 10 or 16, right-aligned in `width` with zeros or
// spaces; a minus sign goes before the zeros, as printf puts it.
template <typename Unit>
void PutNumber(BoundedOutput<Unit>& out, uint64_t magnitude, bool negative, unsigned base,
               bool upperCase, bool zeroPad, size_t width) {
  char digits[20];
  size_t digitCount = ReverseDigits(digits, magnitude, base == 16, upperCase);

  const size_t used = digitCount + (negative ? 1 : 0);
  const size_t padding = width > used ? width - used : 0;
  if (!zeroPad) PutRepeated(out, Unit(' '), padding);
  if (negative) Put(out, Unit('-'));
  if (zeroPad) PutRepeated(out, Unit('0'), padding);
  while (digitCount > 0) Put(out, Unit(digits[--digitCount]));
}

template <typename Unit>
void PutText(BoundedOutput<Unit>& out, const Unit* text, size_t width) {
  static constexpr Unit kEmpty[1] = {Unit(0)};
  if (text == nullptr) text = kEmpty;
  size_t length = 0;
  if (width > 0) {
    while (length < width && text[length] != Unit(0)) ++length;
    PutRepeated(out, Unit(' '), width - length);
  }
  for (; *text != Unit(0) && !IsFull(out); ++text) Put(out, *text);
}

// Formats into buffer[0 .. capacity) and returns the number of units written
// before the terminating NUL. Conversions beyond `argCount` read as 0 or "".
template <typename Unit>
size_t FormatBoundedArgs(Unit* buffer, size_t capacity, const Unit* format,
                         const FormatArg<Unit>* args, size_t argCount) {
  if (capacity == 0) return 0;
  BoundedOutput<Unit> out{buffer, capacity - 1, 0};
  size_t nextArg = 0;

  for (const Unit* cursor = format; *cursor != Unit(0) && !IsFull(out); ++cursor) {
    if (*cursor != Unit('%')) {
      Put(out, *cursor);
      continue;
    }
    const Unit* start = cursor++;
    if (*cursor == Unit('%')) {
      Put(out, Unit('%'));
      continue;
    }
    bool zeroPad = false;
    while (*cursor == Unit('0')) {
      zeroPad = true;
      ++cursor;
    }
    size_t width = 0;
    while (*cursor >= Unit('0') && *cursor <= Unit('9')) {
      // Widths past any buffer size change nothing but the time spent.
      if (width < 0x100000) width = width * 10 + static_cast<size_t>(*cursor - Unit('0'));
      ++cursor;
    }
    const bool wide = cursor[0] == Unit('l') && cursor[1] == Unit('l');
    if (wide) cursor += 2;
    const FormatArg<Unit> arg = nextArg < argCount ? args[nextArg] : FormatArg<Unit>{0, nullptr};
    // Without ll a number is its low 32 bits, as printf reads an int.
    const uint64_t number = wide ? arg.Number : (arg.Number & 0xFFFFFFFFu);
    const uint64_t signBit = wide ? uint64_t{1} << 63 : uint64_t{1} << 31;
    switch (*cursor) {
      case Unit('d'): {
        const bool negative = (number & signBit) != 0;
        const uint64_t magnitude =
            negative ? (wide ? 0u - number : (0u - number) & 0xFFFFFFFFu) : number;
        PutNumber(out, magnitude, negative, 10, false, zeroPad, width);
        break;
      }
      case Unit('x'):
        PutNumber(out, number, false, 16, false, zeroPad, width);
        break;
      case Unit('X'):
        PutNumber(out, number, false, 16, true, zeroPad, width);
        break;
      case Unit('s'):
        PutText(out, arg.Text, width);
        break;
      default:
        // Not a conversion this formatter knows: copy it as it stands.
        for (const Unit* literal = start; literal <= cursor && *literal != Unit(0); ++literal) {
          Put(out, *literal);
        }
        if (*cursor == Unit(0)) --cursor;  // let the loop see the end
        continue;
    }
    ++nextArg;
  }
  buffer[out.Length] = Unit(0);
  return out.Length;
}

// FormatBounded(buffer, capacity, format, values...): the values may be
// int32_t, uint32_t, uint16_t, uint64_t or const Unit*.
template <typename Unit, typename... Values>
size_t FormatBounded(Unit* buffer, size_t capacity, const Unit* format, Values... values) {
  const FormatArg<Unit> args[sizeof...(Values) + 1] = {MakeFormatArg<Unit>(values)...,
                                                       FormatArg<Unit>{0, nullptr}};
  return FormatBoundedArgs(buffer, capacity, format, args, sizeof...(Values));
}
