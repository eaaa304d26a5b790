#include "crash/pure/handler_command_line.h"

#include "crash/pure/string_bounds.h"

namespace {

constexpr char16_t kWord[] = u"orvanthel-handler";
constexpr size_t kPathLimit = 260;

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

struct Reader {
  const char16_t* Text;
  size_t Length;
  size_t At;
};

bool Expect(Reader& r, const char16_t* text) {
  for (; *text != u'\0'; ++text) {
    if (r.At >= r.Length || r.Text[r.At] != *text) return false;
    ++r.At;
  }
  return true;
}

// A decimal number without leading zeros that fits 32 bits.
bool ReadDecimal(Reader& r, uint32_t& value) {
  const size_t start = r.At;
  uint64_t read = 0;
  while (r.At < r.Length && r.Text[r.At] >= u'0' && r.Text[r.At] <= u'9') {
    read = read * 10 + static_cast<uint64_t>(r.Text[r.At] - u'0');
    if (read > 0xFFFFFFFFu) return false;
    ++r.At;
  }
  const size_t digits = r.At - start;
  if (digits == 0 || (digits > 1 && r.Text[start] == u'0')) return false;
  value = static_cast<uint32_t>(read);
  return true;
}

// Lower-case hexadecimal without leading zeros, at most 16 digits.
bool ReadHex(Reader& r, uint64_t& value) {
  const size_t start = r.At;
  uint64_t read = 0;
  while (r.At < r.Length) {
    const char16_t unit = r.Text[r.At];
    unsigned nibble = 0;
    if (unit >= u'0' && unit <= u'9') {
      nibble = static_cast<unsigned>(unit - u'0');
    } else if (unit >= u'a' && unit <= u'f') {
      nibble = static_cast<unsigned>(unit - u'a' + 10);
    } else {
      break;
    }
    if (r.At - start == 16) return false;
    read = (read << 4) | nibble;
    ++r.At;
  }
  const size_t digits = r.At - start;
  if (digits == 0 || r.Text[start] == u'0') return false;
  value = read;
  return true;
}

bool UsableHandle(uint64_t value, uint64_t largest) {
  return value != 0 && value % 4 == 0 && value <= largest;
}

// The program's own path, as the host quoted it: '"', 1 to 259 units
// without a '"', '"'.
bool SkipQuotedPath(Reader& r) {
  if (!Expect(r, u"\"")) return false;
  const size_t start = r.At;
  while (r.At < r.Length && r.Text[r.At] != u'"') ++r.At;
  const size_t units = r.At - start;
  return units >= 1 && units < kPathLimit && Expect(r, u"\"");
}

}  // namespace

bool FormatHandlerCommandLine(char16_t (&buffer)[kHandlerCommandLineCapacity], const char16_t* path,
                              uint32_t version, const HandlerHandles& handles) {
  buffer[0] = u'\0';
  if (path == nullptr) return false;
  const size_t length = BoundedLength(path, kPathLimit);
  if (length == 0 || length == kPathLimit) return false;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'"') return false;
  }
  Writer w{buffer, kHandlerCommandLineCapacity, 0, true};
  Put(w, u'"');
  PutText(w, path);
  PutText(w, u"\" ");
  PutText(w, kWord);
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

CommandLineVerdict ParseHandlerCommandLine(const char16_t* line, uint32_t version,
                                           uint64_t largestHandle, HandlerHandles& handles) {
  handles = HandlerHandles{};
  if (line == nullptr) return CommandLineVerdict::Malformed;
  const size_t length = BoundedLength(line, kHandlerCommandLineCapacity);
  if (length == kHandlerCommandLineCapacity) return CommandLineVerdict::Malformed;
  Reader r{line, length, 0};
  uint32_t theirs = 0;
  if (!SkipQuotedPath(r) || !Expect(r, u" ") || !Expect(r, kWord) || !Expect(r, u" ") ||
      !ReadDecimal(r, theirs)) {
    return CommandLineVerdict::Malformed;
  }
  if (theirs != version) return CommandLineVerdict::OtherVersion;
  HandlerHandles read{};
  uint64_t* const fields[] = {&read.Section, &read.Host, &read.Work, &read.Done};
  for (uint64_t* field : fields) {
    if (!Expect(r, u" ") || !ReadHex(r, *field) || !UsableHandle(*field, largestHandle)) {
      return CommandLineVerdict::Malformed;
    }
  }
  if (r.At != r.Length) return CommandLineVerdict::Malformed;
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) {
      if (*fields[i] == *fields[j]) return CommandLineVerdict::Malformed;
    }
  }
  handles = read;
  return CommandLineVerdict::Accepted;
}
