/*
 * Escapes text in two passes, one that measures and one that writes. Both go by the same table, so
 * the length counted is the length written, and EscapeForRecord checks the capacity between them.
 */
#include "crash/pure/record_escape.h"

#include <cstdint>

namespace {

// What each byte becomes: 1 byte as it is, 2 for a backslash and a quote, 4
// for \xHH. A table, since a record's annotations may hold tens of KB.
struct EscapedLengths {
  uint8_t Of[256];
};

constexpr EscapedLengths MakeEscapedLengths() {
  EscapedLengths lengths{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = byte >= 0x20 && byte <= 0x7E;
    // Backslash and quote are tested first, since both are printable and would otherwise count as
    // 1.
    lengths.Of[byte] = byte == '\\' || byte == '"' ? 2 : printable ? 1 : kEscapedBytesPerByte;
  }
  return lengths;
}

constexpr EscapedLengths kEscaped = MakeEscapedLengths();

}  // namespace

size_t EscapedLength(const char* text, size_t length) {
  size_t escaped = 0;
  // A plain char may be signed, so without the cast a byte such as 0xC3 could index before the
  // table.
  for (size_t i = 0; i < length; ++i) escaped += kEscaped.Of[static_cast<uint8_t>(text[i])];
  return escaped;
}

void WriteEscaped(const char* text, size_t length, char* buffer) {
  const char* const digits = "0123456789abcdef";
  size_t at = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const uint8_t escaped = kEscaped.Of[byte];
    if (escaped == 1) {
      buffer[at++] = static_cast<char>(byte);
    } else if (escaped == 2) {
      buffer[at++] = '\\';
      buffer[at++] = static_cast<char>(byte);
    } else {
      buffer[at++] = '\\';
      buffer[at++] = 'x';
      buffer[at++] = digits[byte >> 4];
      buffer[at++] = digits[byte & 0xF];
    }
  }
}

size_t EscapeForRecord(const char* text, size_t length, char* buffer, size_t capacity) {
  const size_t escaped = EscapedLength(text, length);
  // An exact fit is accepted because no NUL is added. Empty text also returns 0.
  if (escaped > capacity) return 0;
  WriteEscaped(text, length, buffer);
  return escaped;
}
