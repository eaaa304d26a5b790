// The command line as the host makes it (the handler parses it in
// handler_command_line_check.cpp, which the module does not link).
#include "crash/pure/handler_command_line.h"

#include "crash/pure/handler_command_line_word.h"
#include "crash/pure/string_bounds.h"

namespace {

struct Writer {
  char16_t* Buffer;
  size_t Capacity;
  size_t Length;
  bool Fits;
};

void Put(Writer& w, char16_t unit) {
  if (w.Length + 1 >= w.Capacity) {
    w.Fits = false;
    return;
  }
  w.Buffer[w.Length++] = unit;
}

void PutText(Writer& w, const char16_t* text) {
  for (; *text != u'\0'; ++text) Put(w, *text);
}

void PutDecimal(Writer& w, uint32_t value) {
  char16_t digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Put(w, digits[--count]);
}

void PutHex(Writer& w, uint64_t value) {
  char16_t digits[16];
  size_t count = 0;
  do {
    const auto nibble = static_cast<unsigned>(value & 0xF);
    digits[count++] = static_cast<char16_t>(nibble < 10 ? u'0' + nibble : u'a' + nibble - 10);
    value >>= 4;
  } while (value != 0);
  while (count > 0) Put(w, digits[--count]);
}

}  // namespace

bool FormatHandlerCommandLine(char16_t (&buffer)[kHandlerCommandLineCapacity], const char16_t* path,
                              uint32_t version, const HandlerHandles& handles) {
  buffer[0] = u'\0';
  if (path == nullptr) return false;
  const size_t length = BoundedLength(path, kHandlerPathLimit);
  if (length == 0 || length == kHandlerPathLimit) return false;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'"') return false;
  }
  Writer w{buffer, kHandlerCommandLineCapacity, 0, true};
  Put(w, u'"');
  PutText(w, path);
  PutText(w, u"\" ");
  PutText(w, kHandlerCommandLineWord);
  Put(w, u' ');
  PutDecimal(w, version);
  const uint64_t values[] = {handles.Section, handles.Host, handles.Work, handles.Done};
  for (const uint64_t handle : values) {
    Put(w, u' ');
    PutHex(w, handle);
  }
  buffer[w.Length] = u'\0';
  if (!w.Fits) buffer[0] = u'\0';
  return w.Fits;
}
