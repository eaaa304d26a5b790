// The bounded formatter against the C library's printf family.
//
// Input: a header byte (bit 0: char16_t instead of char; bit 1: a raw
// format; bits 2-3: how many trailing conversions get no argument), the
// capacity (16 bits, cut to 0..2047), then either pieces of a format or,
// in raw mode, four argument numbers and the format's units themselves.
//
// A format built from pieces (literal text, %%, %d %x %X %s with zero flags
// and widths, short ones or long digit strings that overflow any integer,
// and %lld %llx %llX)
// must come out exactly as snprintf / swprintf print it, cut to capacity - 1
// units. A raw format may hold anything, conversions we do not
// support included; there only the bounds are checked. Every buffer (output,
// format, texts, argument array) is an exact-size heap block, so that
// AddressSanitizer reports any access outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "crash/pure/bounded_format.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kCapacityMask = 0x7FF;
constexpr size_t kMaxPieces = 48;
constexpr uint16_t kMaxShortWidth = 2100;  // a little past the largest capacity
constexpr size_t kMaxExtraDigits = 24;     // long widths reach past what size_t holds
constexpr size_t kMaxTextLength = 96;
constexpr size_t kLongestNumber = 20;  // "-9223372036854775808"

template <typename Unit>
struct Conversion {
  std::basic_string<Unit> Directive;  // "%%" or "%" zeros width conversion
  // The same for printf, with a width past capacity + the longest number or
  // the text cut to that: either way the padding alone fills the buffer, so
  // the cut text is the same, and printf spends no time on millions of
  // spaces.
  std::basic_string<Unit> HostDirective;
  size_t HostWidth;
  char Kind;  // '%', 'd', 'x', 'X' or 's'
  bool Wide;  // ll: the whole 64-bit Number; otherwise its low 32 bits
  uint64_t Number;
  bool NullText;
  std::basic_string<Unit> Text;
};

// What the host's printf makes of one conversion.
std::string HostPiece(const Conversion<char>& c, bool hasArgument) {
  const uint64_t number = hasArgument ? c.Number : 0;
  const std::string text = hasArgument && !c.NullText ? c.Text : std::string();
  const char* directive = c.HostDirective.c_str();
  const auto print = [&](char* out, size_t size) {
    if (c.Kind == 's') return std::snprintf(out, size, directive, text.c_str());
    if (c.Wide && c.Kind == 'd') {
      return std::snprintf(out, size, directive, static_cast<long long>(number));
    }
    if (c.Wide) return std::snprintf(out, size, directive, static_cast<unsigned long long>(number));
    if (c.Kind == 'd') return std::snprintf(out, size, directive, static_cast<int>(number));
    return std::snprintf(out, size, directive, static_cast<unsigned>(number));
  };
  const int length = print(nullptr, 0);
  FUZZ_CHECK(length >= 0);
  std::vector<char> out(static_cast<size_t>(length) + 1);
  print(out.data(), out.size());
  return std::string(out.data(), static_cast<size_t>(length));
}

// The same through swprintf, whose %ls takes a wide string as our %s does.
std::u16string HostPiece(const Conversion<char16_t>& c, bool hasArgument) {
  const uint64_t number = hasArgument ? c.Number : 0;
  std::wstring directive;
  for (char16_t unit : c.HostDirective) {
    if (unit == u's') directive.push_back(L'l');
    directive.push_back(static_cast<wchar_t>(unit));
  }
  std::wstring text;
  if (hasArgument && !c.NullText) {
    for (char16_t unit : c.Text) text.push_back(static_cast<wchar_t>(unit));
  }
  // swprintf cannot measure; this bound holds the padding and the longest
  // number or text.
  std::vector<wchar_t> out(c.HostWidth + text.size() + kLongestNumber + 4);
  const wchar_t* format = directive.c_str();
  int length;
  if (c.Kind == 's') {
    length = std::swprintf(out.data(), out.size(), format, text.c_str());
  } else if (c.Wide && c.Kind == 'd') {
    length = std::swprintf(out.data(), out.size(), format, static_cast<long long>(number));
  } else if (c.Wide) {
    length = std::swprintf(out.data(), out.size(), format, static_cast<unsigned long long>(number));
  } else if (c.Kind == 'd') {
    length = std::swprintf(out.data(), out.size(), format, static_cast<int>(number));
  } else {
    length = std::swprintf(out.data(), out.size(), format, static_cast<unsigned>(number));
  }
  FUZZ_CHECK(length >= 0);
  std::u16string result;
  for (int i = 0; i < length; ++i) result.push_back(static_cast<char16_t>(out[i]));
  return result;
}

// Text, ended by NUL, within the capacity, and the length that was returned.
template <typename Unit>
void CheckBounds(const Unit* output, size_t capacity, size_t returned) {
  if (capacity == 0) {
    FUZZ_CHECK(returned == 0);
    return;
  }
  FUZZ_CHECK(returned <= capacity - 1);
  FUZZ_CHECK(output[returned] == Unit(0));
  for (size_t i = 0; i < returned; ++i) FUZZ_CHECK(output[i] != Unit(0));
}

template <typename Unit>
void FuzzPieces(FuzzInput& in, size_t capacity, size_t droppedArguments) {
  std::basic_string<Unit> format;
  std::basic_string<Unit> literalsBefore;  // literal text since the last conversion
  std::vector<std::basic_string<Unit>> literals;
  std::vector<Conversion<Unit>> conversions;

  for (size_t piece = 0; piece < kMaxPieces && !in.AtEnd(); ++piece) {
    const uint8_t kind = in.Byte();
    if (kind % 4 == 0) {
      std::basic_string<Unit> text = ReadUnits<Unit>(in, in.Byte() % 16, Unit(1));
      for (Unit& unit : text) {
        if (unit == Unit('%')) unit = Unit('&');
      }
      format += text;
      literalsBefore += text;
      continue;
    }
    Conversion<Unit> c{};
    if (kind % 4 == 1) {
      c.Kind = '%';
      c.Directive = {Unit('%'), Unit('%')};
      c.HostDirective = c.Directive;
    } else {
      const uint8_t bits = in.Byte();
      c.Kind = "dxXs"[bits & 3];
      // A zero flag on %s means nothing defined in C, so it is not compared.
      const size_t zeros = c.Kind == 's' ? 0 : (bits >> 2) & 3;
      std::string digits;
      if ((bits & 0x10) != 0) {
        const uint16_t width = in.U16() % kMaxShortWidth;
        if (width > 0) digits = std::to_string(width);
      } else if ((bits & 0x20) != 0) {
        digits = std::to_string(in.U32() | 1u);
        for (size_t extra = in.Byte() % kMaxExtraDigits; extra > 0; --extra) {
          digits.push_back(static_cast<char>('0' + in.Byte() % 10));
        }
      }
      size_t width = 0;
      for (char digit : digits) {
        width = std::min<size_t>(width * 10 + static_cast<size_t>(digit - '0'), 1000000000);
      }
      if (c.Kind == 's') {
        const uint8_t textByte = in.Byte();
        c.NullText = textByte == 0xFF;
        c.Text = ReadUnits<Unit>(in, textByte % kMaxTextLength, Unit(1));
      } else {
        // Bit 6: a 64-bit conversion (ll). A 32-bit one is handed a 64-bit
        // value too, of which only the low half may show.
        c.Wide = (bits & 0x40) != 0;
        c.Number = (bits & 0x80) != 0 ? in.U64() : in.U32();
      }
      c.HostWidth = std::min(width, capacity + kLongestNumber + c.Text.size());
      const std::string hostDigits = width > 0 ? std::to_string(c.HostWidth) : std::string();
      c.Directive.push_back(Unit('%'));
      c.Directive.append(zeros, Unit('0'));
      c.HostDirective = c.Directive;
      for (char digit : digits) c.Directive.push_back(Unit(digit));
      for (char digit : hostDigits) c.HostDirective.push_back(Unit(digit));
      if (c.Wide) {
        c.Directive.append(2, Unit('l'));
        c.HostDirective.append(2, Unit('l'));
      }
      c.Directive.push_back(Unit(c.Kind));
      c.HostDirective.push_back(Unit(c.Kind));
    }
    format += c.Directive;
    literals.push_back(literalsBefore);
    literalsBefore.clear();
    conversions.push_back(c);
  }

  // Only real conversions consume arguments; the last few may have none.
  size_t argumentTotal = 0;
  for (const Conversion<Unit>& c : conversions) argumentTotal += c.Kind != '%';
  const size_t argumentCount =
      argumentTotal > droppedArguments ? argumentTotal - droppedArguments : 0;
  std::vector<std::unique_ptr<Unit[]>> texts;
  std::unique_ptr<FormatArg<Unit>[]> arguments(new FormatArg<Unit>[argumentCount]);
  std::basic_string<Unit> expected;
  size_t argumentIndex = 0;
  for (size_t i = 0; i < conversions.size(); ++i) {
    const Conversion<Unit>& c = conversions[i];
    expected += literals[i];
    const bool hasArgument = c.Kind != '%' && argumentIndex < argumentCount;
    expected += HostPiece(c, hasArgument);
    if (!hasArgument) continue;
    const Unit* text = nullptr;
    if (c.Kind == 's' && !c.NullText) {
      texts.push_back(HeapString(c.Text));
      text = texts.back().get();
    }
    arguments[argumentIndex++] = FormatArg<Unit>{c.Number, text};
  }
  expected += literalsBefore;

  const std::unique_ptr<Unit[]> heapFormat = HeapString(format);
  const std::unique_ptr<Unit[]> output(new Unit[capacity]);
  const size_t length =
      FormatBoundedArgs(output.get(), capacity, heapFormat.get(), arguments.get(), argumentCount);
  CheckBounds(output.get(), capacity, length);
  if (capacity == 0) return;
  if (expected.size() > capacity - 1) expected.resize(capacity - 1);
  FUZZ_CHECK(std::basic_string<Unit>(output.get(), length) == expected);
}

template <typename Unit>
void FuzzRaw(FuzzInput& in, size_t capacity) {
  static const char* const kTexts[] = {nullptr, "", "%d%s%", "0123456789abcdefghijklmnopqrstuv"};
  constexpr size_t kArgumentCount = 4;
  std::unique_ptr<Unit[]> texts[kArgumentCount];
  std::unique_ptr<FormatArg<Unit>[]> arguments(new FormatArg<Unit>[kArgumentCount]);
  for (size_t i = 0; i < kArgumentCount; ++i) {
    const Unit* text = nullptr;
    if (kTexts[i] != nullptr) {
      std::basic_string<Unit> units;
      for (const char* c = kTexts[i]; *c != '\0'; ++c) units.push_back(Unit(*c));
      texts[i] = HeapString(units);
      text = texts[i].get();
    }
    arguments[i] = FormatArg<Unit>{in.U32(), text};
  }
  const size_t unitCount = (in.Size - in.Position) / sizeof(Unit);
  const std::unique_ptr<Unit[]> format = HeapString(ReadUnits<Unit>(in, unitCount, Unit('%')));
  const std::unique_ptr<Unit[]> output(new Unit[capacity]);
  const size_t length =
      FormatBoundedArgs(output.get(), capacity, format.get(), arguments.get(), kArgumentCount);
  CheckBounds(output.get(), capacity, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t header = in.Byte();
  const size_t capacity = in.U16() & kCapacityMask;
  const bool wide = (header & 1) != 0;
  const bool raw = (header & 2) != 0;
  const size_t droppedArguments = (header >> 2) & 3;
  if (raw) {
    wide ? FuzzRaw<char16_t>(in, capacity) : FuzzRaw<char>(in, capacity);
  } else {
    wide ? FuzzPieces<char16_t>(in, capacity, droppedArguments)
         : FuzzPieces<char>(in, capacity, droppedArguments);
  }
  return 0;
}
