// EscapeForRecord and EscapedLength on any bytes and any capacity.
//
// Input: the capacity (16 bits), then the text's bytes, all of the rest.
// When the escaped text fits, it is printable ASCII only, every '"' and '\'
// in it belongs to an escape, no byte that could stand as it is was escaped,
// and unescaped by a reader of the rule written here it gives back the text;
// when it does not fit, nothing is written at all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crash/pure/record_escape.h"
#include "fuzz_input.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is no part of the rule
}

// The bytes of an escaped text, or false when it is not one the rule makes.
bool Unescape(const std::string& escaped, std::string& text) {
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto c = static_cast<uint8_t>(escaped[i]);
    if (c < 0x20 || c > 0x7E || c == '"') return false;
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    if (++i == escaped.size()) return false;
    if (escaped[i] == '\\' || escaped[i] == '"') {
      text += escaped[i];
    } else if (escaped[i] == 'x' && i + 2 < escaped.size() && HexDigit(escaped[i + 1]) >= 0 &&
               HexDigit(escaped[i + 2]) >= 0) {
      const int byte = HexDigit(escaped[i + 1]) * 16 + HexDigit(escaped[i + 2]);
      if (byte >= 0x20 && byte <= 0x7E) return false;  // it could have stood as it is
      text += static_cast<char>(byte);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t capacity = in.U16();
  const std::string text(reinterpret_cast<const char*>(data) + in.Position,
                         size - (in.Position < size ? in.Position : size));
  const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  text.copy(copy.get(), text.size());
  const size_t needed = EscapedLength(copy.get(), text.size());
  FUZZ_CHECK(needed >= text.size() && needed <= kEscapedBytesPerByte * text.size());

  const std::unique_ptr<char[]> buffer(new char[capacity + 1]);
  for (size_t i = 0; i <= capacity; ++i) buffer[i] = '#';
  const size_t length = EscapeForRecord(copy.get(), text.size(), buffer.get(), capacity);
  if (needed > capacity) {
    FUZZ_CHECK(length == 0);
    for (size_t i = 0; i <= capacity; ++i) FUZZ_CHECK(buffer[i] == '#');
    return 0;
  }
  FUZZ_CHECK(length == needed);
  FUZZ_CHECK(buffer[length] == '#');  // nothing past its length
  std::string unescaped;
  FUZZ_CHECK(Unescape(std::string(buffer.get(), length), unescaped));
  FUZZ_CHECK(unescaped == text);
  return 0;
}
