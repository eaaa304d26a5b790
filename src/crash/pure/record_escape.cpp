#include "crash/pure/record_escape.h"

#include <cstdint>

namespace {

size_t EscapedLengthOf(uint8_t byte) {
  if (byte == '\\' || byte == '"') return 2;
  return byte >= 0x20 && byte <= 0x7E ? 1 : kEscapedBytesPerByte;
}

}  // namespace

size_t EscapedLength(const char* text, size_t length) {
  size_t escaped = 0;
  for (size_t i = 0; i < length; ++i) escaped += EscapedLengthOf(static_cast<uint8_t>(text[i]));
  return escaped;
}

size_t EscapeForRecord(const char* text, size_t length, char* buffer, size_t capacity) {
  const size_t escaped = EscapedLength(text, length);
  if (escaped > capacity) return 0;
  const char* const digits = "0123456789abcdef";
  size_t at = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    switch (EscapedLengthOf(byte)) {
      case 1:
        buffer[at++] = static_cast<char>(byte);
        break;
      case 2:
        buffer[at++] = '\\';
        buffer[at++] = static_cast<char>(byte);
        break;
      default:
        buffer[at++] = '\\';
        buffer[at++] = 'x';
        buffer[at++] = digits[byte >> 4];
        buffer[at++] = digits[byte & 0xF];
        break;
    }
  }
  return at;
}
