// IsValidUtf8 against RFC 3629: every code point in its shortest form and in
// every longer one, decoded again by a reference of our own that works the
// other way round (from the code point to the bytes), and a table of the
// sequences cut short or broken.
#include "crash/pure/utf8_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "test_text.h"

namespace {

// The code point in `length` bytes (1 to 4), the lead byte's marker and the
// continuation bytes' as UTF-8 writes them, whether or not that length is
// the shortest.
std::string Encode(uint32_t codePoint, int length) {
  static const uint8_t kMarkers[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  std::string bytes(static_cast<size_t>(length), '\0');
  for (int i = length - 1; i > 0; --i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  bytes[0] = static_cast<char>(kMarkers[length] | codePoint);
  return bytes;
}

int ShortestLength(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  return codePoint < 0x10000 ? 3 : 4;
}

bool Valid(const std::string& bytes) {
  // An exact copy on the heap, so that a read past the end is seen.
  const auto copy = ExactCopy(bytes);
  return IsValidUtf8(copy.get(), bytes.size());
}

TEST(Utf8Check, EveryCodePointInItsShortestFormButTheSurrogates) {
  for (uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    ASSERT_EQ(Valid(Encode(codePoint, ShortestLength(codePoint))), !surrogate)
        << std::hex << "U+" << codePoint;
  }
}

TEST(Utf8Check, NoOverlongForm) {
  for (uint32_t codePoint = 0; codePoint <= 0xFFFF; ++codePoint) {
    for (int length = ShortestLength(codePoint) + 1; length <= 4; ++length) {
      ASSERT_FALSE(Valid(Encode(codePoint, length)))
          << std::hex << "U+" << codePoint << " in " << length << " bytes";
    }
  }
}

TEST(Utf8Check, NothingPastU10FFFF) {
  // What four bytes can still hold past the last code point.
  for (uint32_t codePoint = 0x110000; codePoint <= 0x1FFFFF; codePoint += 0x101) {
    ASSERT_FALSE(Valid(Encode(codePoint, 4))) << std::hex << "U+" << codePoint;
  }
}

struct BrokenCase {
  const char* Name;
  std::string Bytes;
};

const BrokenCase kBroken[] = {
    {"a lone continuation byte", "\x80"},
    {"a continuation byte after ASCII", "a\xBFz"},
    {"a two-byte lead at the end", "ab\xC3"},
    {"a three-byte lead with one continuation", "\xE2\x82"},
    {"a four-byte lead with two continuations then ASCII", "\xF0\x9F\x98z"},
    {"a lead where a continuation belongs", "\xC3\xC3\xA9"},
    {"C0", "\xC0\x80"},
    {"C1", "\xC1\xBF"},
    {"F5", "\xF5\x80\x80\x80"},
    {"FE", "\xFE"},
    {"FF", "\xFF"},
    {"a surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80"},
};

class Utf8Broken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(Utf8Broken, IsRefused) { EXPECT_FALSE(Valid(GetParam().Bytes)); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Broken, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase>& param) {
                           std::string name;
                           for (const char* c = param.param.Name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(Utf8Check, MixedTextAndTheEdges) {
  EXPECT_TRUE(Valid(""));
  EXPECT_TRUE(Valid("plain ASCII, \t\r\n and \x7F"));
  EXPECT_TRUE(Valid("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_TRUE(Valid("\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"));
  // Only the length given is read: a valid prefix of a longer buffer.
  const std::string cut = "ok\xE2\x82\xAC";
  EXPECT_TRUE(IsValidUtf8(cut.data(), 2));
  EXPECT_FALSE(IsValidUtf8(cut.data(), 4));
}

}  // namespace
