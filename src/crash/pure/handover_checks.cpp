#include "crash/pure/handover_checks.h"

#include "crash/pure/string_bounds.h"

namespace {

constexpr size_t kLongestPath = 259;

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsRefusedUnit(char16_t unit) {
  return unit < 0x20 || unit == u'"' || unit == u'<' || unit == u'>' || unit == u'|' ||
         unit == u'*' || unit == u'?';
}

char16_t Upper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool SameUpper(const char16_t* text, size_t length, const char16_t* upper) {
  size_t i = 0;
  for (; i < length; ++i) {
    if (upper[i] == u'\0' || Upper(text[i]) != upper[i]) return false;
  }
  return upper[i] == u'\0';
}

// A component whose name before its first '.' (trailing spaces aside) is a
// DOS device: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool IsDeviceName(const char16_t* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != u'.') ++base;
  while (base > 0 && component[base - 1] == u' ') --base;
  const char16_t* const plain[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (const char16_t* name : plain) {
    if (SameUpper(component, base, name)) return true;
  }
  if (base == 4 && component[3] >= u'1' && component[3] <= u'9') {
    return SameUpper(component, 3, u"COM") || SameUpper(component, 3, u"LPT");
  }
  return false;
}

bool InDeviceNamespace(const char16_t* path, size_t length) {
  if (length < 4) return false;
  const bool twoSeparators = IsSeparator(path[0]) && IsSeparator(path[1]);
  if (twoSeparators && (path[2] == u'.' || path[2] == u'?') && IsSeparator(path[3])) return true;
  return IsSeparator(path[0]) && path[1] == u'?' && path[2] == u'?' && IsSeparator(path[3]);
}

}  // namespace

bool IsAcceptedPath(const char16_t* path, size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  const size_t length = BoundedLength(path, capacity);
  if (length == 0 || length == capacity || length > kLongestPath) return false;
  if (InDeviceNamespace(path, length)) return false;
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = path[i];
    if (IsRefusedUnit(unit)) return false;
    if (unit == u':' && !(i == 1 && Upper(path[0]) >= u'A' && Upper(path[0]) <= u'Z')) {
      return false;
    }
  }
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || IsSeparator(path[i]) || path[i] == u':') {
      if (IsDeviceName(path + start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

bool IsAcceptedNamePart(const char16_t* part, size_t capacity) {
  if (part == nullptr || capacity == 0) return false;
  const size_t length = BoundedLength(part, capacity);
  if (length == capacity) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsRefusedUnit(part[i]) || IsSeparator(part[i]) || part[i] == u':') return false;
  }
  return !SameUpper(part, length, u".") && !SameUpper(part, length, u"..");
}
