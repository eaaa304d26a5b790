// The bounded formatter checked against the C library's snprintf on random
// formats, values and capacities, for 8-bit and UTF-16 units.
#include "crash/pure/bounded_format.h"
#include "crash/pure/string_bounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_text.h"

namespace {

constexpr size_t kMaxConversions = 6;
constexpr uint32_t kSeed = 20240307;
constexpr int kRandomFormats = 6000;

enum class Kind { kSigned, kUnsigned, kSigned64, kUnsigned64, kText };

// One conversion of a random format and the value it receives.
struct Conversion {
  Kind Type;
  uint64_t Number;
  std::string Text;
};

struct RandomFormat {
  std::string Format;
  std::vector<Conversion> Conversions;
};

// snprintf with an argument list chosen at run time: each step fixes the C
// type of one more argument. The trailing 0 is never consumed; it only keeps
// the call from having no variadic argument at all.
template <size_t Depth = 0, typename... Done>
int ReferenceFormat(char* buffer, size_t capacity, const char* format, const Conversion* next,
                    size_t remaining, Done... done) {
  if constexpr (Depth == kMaxConversions) {
    return std::snprintf(buffer, capacity, format, done..., 0);
  } else {
    if (remaining == 0) return std::snprintf(buffer, capacity, format, done..., 0);
    switch (next->Type) {
      case Kind::kSigned:
        return ReferenceFormat<Depth + 1>(buffer, capacity, format, next + 1, remaining - 1,
                                          done..., static_cast<int>(next->Number));
      case Kind::kUnsigned:
        return ReferenceFormat<Depth + 1>(buffer, capacity, format, next + 1, remaining - 1,
                                          done..., static_cast<unsigned>(next->Number));
      case Kind::kSigned64:
        return ReferenceFormat<Depth + 1>(buffer, capacity, format, next + 1, remaining - 1,
                                          done..., static_cast<long long>(next->Number));
      case Kind::kUnsigned64:
        return ReferenceFormat<Depth + 1>(buffer, capacity, format, next + 1, remaining - 1,
                                          done..., static_cast<unsigned long long>(next->Number));
      case Kind::kText:
        return ReferenceFormat<Depth + 1>(buffer, capacity, format, next + 1, remaining - 1,
                                          done..., next->Text.c_str());
    }
    return -1;
  }
}

// 8-bit text to UTF-16, one unit per byte. ASCII stays as it is; bytes above
// it become units whose low byte reads as '%', a digit or NUL, or that lie
// in the surrogate range, so a formatter that narrows its units shows it.
char16_t WidenUnit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x80) return byte;
  return static_cast<char16_t>((byte & 0x7Fu) | ((byte & 1u) != 0 ? 0xD800u : 0x0100u));
}

std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(WidenUnit(c));
  return wide;
}

// Shows a format in a failure message with its odd bytes escaped.
std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // The raw engine is the same everywhere; the library's distributions are not.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
  uint32_t Any() { return static_cast<uint32_t>(engine_()); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

  uint32_t Number() {
    static constexpr uint32_t kEdges[] = {
        0,          1,          9,          10,         15,         16,         99,
        100,        255,        256,        999,        1000,       4095,       4096,
        65535,      65536,      99999,      100000,     999999999,  1000000000, 0x0FFFFFFF,
        0x10000000, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFF6};
    switch (Below(5)) {
      case 0:
        return kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
      case 1:
        return Below(1000);  // short numbers meet wide fields
      case 2:
        return 0u - Below(1000);  // small negative ones for %d
      case 3:
        return Any() >> Below(32);  // every digit count
      default:
        return Any();
    }
  }

  // A 64-bit value: the 32-bit ones above, one shifted into the upper half,
  // and the edges where decimal printing crosses 32 bits.
  uint64_t Number64() {
    static constexpr uint64_t kEdges[] = {
        0xFFFFFFFFull,         0x100000000ull,         9999999999ull,
        10000000000ull,        0x7FFFFFFFFFFFFFFFull,  0x8000000000000000ull,
        0xFFFFFFFFFFFFFFFFull, 4294967295999999999ull, 4294967296000000000ull};
    switch (Below(4)) {
      case 0:
        return kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
      case 1:
        return Number();
      case 2:
        return uint64_t{Number()} << Below(33);
      default:
        return (uint64_t{Any()} << 32 | Any()) >> Below(64);
    }
  }

  // Any byte but NUL; '%' only where it cannot start a conversion.
  std::string Text(size_t maxLength, bool percentAllowed) {
    std::string text;
    for (size_t length = Below(static_cast<uint32_t>(maxLength) + 1); length > 0; --length) {
      char c = static_cast<char>(1 + Below(255));
      if (c == '%' && !percentAllowed) c = 'q';
      text.push_back(c);
    }
    return text;
  }

 private:
  std::mt19937 engine_;
};

// With `wide`, half the numbers are 64-bit conversions (ll) of 64-bit values.
RandomFormat MakeRandomFormat(Random& random, bool wide) {
  RandomFormat made;
  for (uint32_t pieces = random.Below(10); pieces > 0; --pieces) {
    const uint32_t choice = random.Below(10);
    if (choice < 3) {
      made.Format += random.Text(12, false);
      continue;
    }
    if (choice == 3 || made.Conversions.size() == kMaxConversions) {
      made.Format += "%%";
      continue;
    }
    static constexpr char kConversions[] = {'d', 'x', 'X', 's'};
    const char conversion = kConversions[random.Below(4)];
    made.Format += '%';
    // printf leaves the zero flag of %s undefined, so only numbers get it.
    if (conversion != 's' && random.OneIn(2)) made.Format += '0';
    const uint32_t widthChoice = random.Below(20);
    if (widthChoice >= 7 && widthChoice < 17) {
      made.Format += std::to_string(1 + random.Below(12));
    } else if (widthChoice >= 17) {
      made.Format += std::to_string(13 + random.Below(290));  // wider than many buffers
    }
    Conversion value{Kind::kText, 0, {}};
    if (conversion == 's') {
      value.Text = random.Text(20, true);
    } else if (wide && random.OneIn(2)) {
      made.Format += "ll";
      value.Type = conversion == 'd' ? Kind::kSigned64 : Kind::kUnsigned64;
      value.Number = random.Number64();
    } else {
      value.Type = conversion == 'd' ? Kind::kSigned : Kind::kUnsigned;
      // A 32-bit conversion reads only the low half of what it is handed.
      value.Number = wide ? random.Number64() : random.Number();
    }
    made.Format += conversion;
    made.Conversions.push_back(value);
  }
  return made;
}

// Runs FormatBoundedArgs into a heap block of exactly `capacity` units, so
// AddressSanitizer reports any unit written past it, and checks the text,
// the terminator and the count returned.
template <typename Unit>
void ExpectFormats(const std::basic_string<Unit>& format, const std::vector<FormatArg<Unit>>& args,
                   size_t capacity, const std::basic_string<Unit>& expected) {
  auto buffer = std::make_unique<Unit[]>(capacity);
  for (size_t i = 0; i < capacity; ++i) buffer[i] = Unit(0x5A);
  const size_t written =
      FormatBoundedArgs<Unit>(buffer.get(), capacity, format.c_str(), args.data(), args.size());
  ASSERT_EQ(written, expected.size());
  if (capacity == 0) return;
  EXPECT_EQ(std::basic_string<Unit>(buffer.get(), written), expected);
  EXPECT_EQ(buffer[written], Unit(0));
}

void ExpectRandomFormatsMatchSnprintf(uint32_t seed, bool wide) {
  Random random(seed);
  size_t exactFits = 0;
  size_t cuts = 0;
  for (int round = 0; round < kRandomFormats && !::testing::Test::HasFailure(); ++round) {
    const RandomFormat made = MakeRandomFormat(random, wide);
    const int full = ReferenceFormat(nullptr, 0, made.Format.c_str(), made.Conversions.data(),
                                     made.Conversions.size());
    ASSERT_GE(full, 0);
    const size_t length = static_cast<size_t>(full);

    std::vector<std::u16string> wideTexts;
    wideTexts.reserve(made.Conversions.size());
    std::vector<FormatArg<char>> narrowArgs;
    std::vector<FormatArg<char16_t>> wideArgs;
    for (const Conversion& value : made.Conversions) {
      if (value.Type == Kind::kText) {
        wideTexts.push_back(Widen(value.Text));
        narrowArgs.push_back(MakeFormatArg<char>(value.Text.c_str()));
        wideArgs.push_back(MakeFormatArg<char16_t>(wideTexts.back().c_str()));
      } else {
        narrowArgs.push_back(MakeFormatArg<char>(value.Number));
        wideArgs.push_back(MakeFormatArg<char16_t>(value.Number));
      }
    }
    const std::u16string wideFormat = Widen(made.Format);

    // Nothing, a lone NUL, the exact fit (length == capacity - 1), one unit
    // short of it, room to spare, and a few in between.
    std::vector<size_t> capacities = {0, 1, 2, length, length + 1, length + 2, length + 40};
    for (int extra = 0; extra < 3; ++extra) {
      capacities.push_back(1 + random.Below(static_cast<uint32_t>(length) + 1));
    }
    for (size_t capacity : capacities) {
      SCOPED_TRACE("format \"" + Printable(made.Format) + "\", capacity " +
                   std::to_string(capacity));
      std::vector<char> reference(capacity + 1, '\x5A');
      ASSERT_EQ(ReferenceFormat(reference.data(), capacity, made.Format.c_str(),
                                made.Conversions.data(), made.Conversions.size()),
                full);
      const std::string expected = capacity == 0 ? std::string() : std::string(reference.data());
      ASSERT_EQ(expected.size(), capacity == 0 ? 0 : std::min(length, capacity - 1));
      if (capacity > 0 && length == capacity - 1) ++exactFits;
      if (capacity > 0 && length >= capacity) ++cuts;

      ExpectFormats<char>(made.Format, narrowArgs, capacity, expected);
      ExpectFormats<char16_t>(wideFormat, wideArgs, capacity, Widen(expected));
    }
  }
  // The run met both edges of the bound many times over.
  EXPECT_GE(exactFits, static_cast<size_t>(kRandomFormats));
  EXPECT_GE(cuts, static_cast<size_t>(kRandomFormats));
}

TEST(BoundedFormat, MatchesSnprintfForEveryCapacity) {
  ExpectRandomFormatsMatchSnprintf(kSeed, false);
}

// The 64-bit conversions of the x64 record, mixed with 32-bit ones that are
// handed 64-bit values and must print only their low half.
TEST(BoundedFormat, MatchesSnprintfWith64BitConversions) {
  ExpectRandomFormatsMatchSnprintf(kSeed + 1, true);
}

// The typed entry point, with the argument types the recorder passes.
TEST(BoundedFormat, TypedArgumentsAsTheRecorderPassesThem) {
  struct Case {
    const char* Format;
    uint16_t Small;
    int32_t Signed;
    uint32_t Unsigned;
    const char* Text;
    size_t Capacity;
    const char* Expected;
  };
  const Case cases[] = {
      {"%04d|%d|%x|%s", 7, -5, 0xABCu, "end", 64, "0007|-5|abc|end"},
      {"%04d|%d|%08X|%s", 65535, -2147483647 - 1, 0xFFFFFFFFu, "", 64,
       "65535|-2147483648|FFFFFFFF|"},
      {"%02d%03d %x%%", 9, 42, 0u, "unused", 64, "09042 0%"},
      {"%04d|%d|%x|%s", 2024, 300, 300u, "tail", 16, "2024|300|12c|ta"},
      {"%04d|%d|%x|%s", 2024, 300, 300u, "tail", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    std::vector<char> buffer(c.Capacity, 'Z');
    const size_t written = FormatBounded<char>(buffer.data(), c.Capacity, c.Format, c.Small,
                                               c.Signed, c.Unsigned, c.Text);
    EXPECT_EQ(std::string(buffer.data()), c.Expected);
    EXPECT_EQ(written, std::string(c.Expected).size());
  }
}

TEST(BoundedLength, CountsToTheNulOrStopsAtTheLimit) {
  struct Case {
    std::u16string Text;
    bool Terminated;  // false: the block holds the units and no NUL
    size_t Limit;
    size_t Expected;
  };
  const Case cases[] = {
      {u"", true, 260, 0},
      {u"C:\\Host.exe", true, 260, 11},
      {Repeat(u'p', 259), true, 260, 259},
      {Repeat(u'p', 260), false, 260, 260},  // no NUL within the limit: invalid
      {u"abc", true, 4, 3},
      {u"abc", true, 3, 3},
      {u"abc", false, 3, 3},
      {u"abc", false, 2, 2},
      {u"abc", false, 0, 0},
      {std::u16string(u"a\0bc", 4), true, 260, 1},  // stops at the first NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.Text.size() << ", limit " << c.Limit);
    // A block of exactly the units given, so reading past them is reported.
    const size_t units = c.Text.size() + (c.Terminated ? 1 : 0);
    auto block = std::make_unique<char16_t[]>(units);
    std::copy(c.Text.begin(), c.Text.end(), block.get());
    EXPECT_EQ(BoundedLength(block.get(), c.Limit), c.Expected);
  }

  // The crash record's measure: 1,023 characters fit, 1,024 without a NUL do not.
  auto record = std::make_unique<char[]>(1024);
  std::fill(record.get(), record.get() + 1024, 'r');
  EXPECT_EQ(BoundedLength(record.get(), 1024), 1024u);
  record[1023] = '\0';
  EXPECT_EQ(BoundedLength(record.get(), 1024), 1023u);
}

}  // namespace
