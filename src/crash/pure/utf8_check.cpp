#include "crash/pure/utf8_check.h"

#include <cstdint>

// The ranges of RFC 3629's table: the lead byte says how many continuation
// bytes follow and in what range the first of them lies, which is where the
// overlong forms, the surrogates and the code points past U+10FFFF are told
// apart; every later continuation byte is 80 to BF.
bool IsValidUtf8(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t at = 0;
  while (at < length) {
    const uint8_t lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t continuations = 0;
    uint8_t low = 0x80;  // the first continuation byte's range
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      if (lead == 0xE0) low = 0xA0;   // below: overlong
      if (lead == 0xED) high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      if (lead == 0xF0) low = 0x90;   // below: overlong
      if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
    } else {
      return false;  // a continuation byte, C0 and C1 (overlong), F5 to FF
    }
    if (length - at <= continuations) return false;
    const uint8_t first = bytes[at + 1];
    if (first < low || first > high) return false;
    for (size_t i = 2; i <= continuations; ++i) {
      if ((bytes[at + i] & 0xC0) != 0x80) return false;
    }
    at += continuations + 1;
  }
  return true;
}
