// The escaping of the host's text in a record: each of the 256 bytes alone,
// against the rule typed out again here, and texts written out by hand; the
// escaped text is written whole or not at all.
#include "crash/pure/record_escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_text.h"

namespace {

std::string Escaped(const std::string& text) {
  const auto copy = ExactCopy(text);
  std::string buffer(kEscapedBytesPerByte * text.size(), '#');
  const size_t length = EscapeForRecord(copy.get(), text.size(), buffer.data(), buffer.size());
  EXPECT_EQ(length, EscapedLength(copy.get(), text.size()));
  return buffer.substr(0, length);
}

TEST(RecordEscape, EveryByteAlone) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string expected;
    if (byte == '\\' || byte == '"') {
      expected = std::string("\\") + static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x7E) {
      expected = std::string(1, static_cast<char>(byte));
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", byte);
      expected = text;
    }
    EXPECT_EQ(Escaped(std::string(1, static_cast<char>(byte))), expected) << "byte " << byte;
  }
}

TEST(RecordEscape, ReadAsWrittenByHand) {
  EXPECT_EQ(Escaped("1.2.3-beta+build.7"), "1.2.3-beta+build.7");
  EXPECT_EQ(Escaped("C:\\Users\\\"me\""), "C:\\\\Users\\\\\\\"me\\\"");
  EXPECT_EQ(Escaped("line\r\nnext\t\x01\x7F"), "line\\x0d\\x0anext\\x09\\x01\\x7f");
  EXPECT_EQ(Escaped("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\\xc3\\xa9 \\xf0\\x9f\\x98\\x80");
  EXPECT_EQ(Escaped(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(Escaped(""), "");
}

TEST(RecordEscape, WholeOrNothing) {
  const std::string text = "ab\"\xC3\xA9";  // escaped: ab\"\xc3\xa9, 12 bytes
  ASSERT_EQ(EscapedLength(text.data(), text.size()), 12u);
  char buffer[16];
  for (size_t capacity = 0; capacity <= sizeof buffer; ++capacity) {
    std::string(sizeof buffer, '#').copy(buffer, sizeof buffer);
    const size_t length = EscapeForRecord(text.data(), text.size(), buffer, capacity);
    if (capacity < 12) {
      EXPECT_EQ(length, 0u) << "capacity " << capacity;
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'))
          << "capacity " << capacity << ": written into";
    } else {
      EXPECT_EQ(std::string(buffer, length), "ab\\\"\\xc3\\xa9") << "capacity " << capacity;
      EXPECT_EQ(buffer[12], '#') << "written past its length";
    }
  }
}

}  // namespace
