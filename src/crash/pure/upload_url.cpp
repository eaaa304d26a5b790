#include "crash/pure/upload_url.h"

#include "crash/pure/string_bounds.h"

namespace {

constexpr size_t kLongestHostName = 253;

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
bool IsHexDigit(char16_t unit) {
  return IsDigit(unit) || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}
bool IsLetter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}
char16_t LowerCase(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// The units a path or a query may hold as they stand (RFC 3986's pchar, '/'
// and '?'), percent escapes apart.
bool IsPathUnit(char16_t unit) {
  if (IsLetter(unit) || IsDigit(unit)) return true;
  switch (unit) {
    case u'-':
    case u'.':
    case u'_':
    case u'~':  // unreserved
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':  // sub-delims
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
    case u':':
    case u'@':
    case u'/':
    case u'?':
      return true;
    default:
      return false;
  }
}

// Case-insensitive: does text[start..] begin with the lower-case `word`?
bool StartsWithWord(const char16_t* text, size_t length, size_t start, const char16_t* word) {
  size_t i = 0;
  for (; word[i] != u'\0'; ++i) {
    if (start + i >= length || LowerCase(text[start + i]) != word[i]) return false;
  }
  return true;
}

bool SpanEquals(const char16_t* text, UrlSpan span, const char16_t* word) {
  const size_t wordLength = BoundedLength(word, kLongestHostName + 1);
  return span.Length == wordLength &&
         StartsWithWord(text, span.Start + span.Length, span.Start, word);
}

// A host name of letters, digits and hyphens in dot-separated labels (an
// IPv4 address is one of these), each label 1 to 63 units and neither
// starting nor ending with a hyphen.
bool IsHostName(const char16_t* text, UrlSpan span) {
  if (span.Length == 0 || span.Length > kLongestHostName) return false;
  size_t labelLength = 0;
  for (size_t i = 0; i < span.Length; ++i) {
    const char16_t unit = text[span.Start + i];
    if (unit == u'.') {
      if (labelLength == 0 || text[span.Start + i - 1] == u'-') return false;
      labelLength = 0;
    } else if (IsLetter(unit) || IsDigit(unit) || unit == u'-') {
      if (unit == u'-' && labelLength == 0) return false;
      if (++labelLength > 63) return false;
    } else {
      return false;
    }
  }
  return labelLength > 0 && text[span.Start + span.Length - 1] != u'-';
}

// Inside the brackets of an IPv6 literal: hexadecimal digits, colons (at
// least two) and the dots of an embedded IPv4 address. The sender's
// platform checks the address itself.
bool IsIpv6Literal(const char16_t* text, UrlSpan span) {
  if (span.Length < 2 || span.Length > 45) return false;
  size_t colons = 0;
  for (size_t i = 0; i < span.Length; ++i) {
    const char16_t unit = text[span.Start + i];
    if (unit == u':') {
      ++colons;
    } else if (!IsHexDigit(unit) && unit != u'.') {
      return false;
    }
  }
  return colons >= 2;
}

bool IsLoopbackHost(const char16_t* text, UrlSpan host, bool bracketed) {
  if (bracketed) return SpanEquals(text, host, u"::1");
  return SpanEquals(text, host, u"127.0.0.1") || SpanEquals(text, host, u"localhost");
}

// The path and query: path units and well-formed percent escapes only.
bool IsPathAndQuery(const char16_t* text, UrlSpan span) {
  for (size_t i = 0; i < span.Length; ++i) {
    const char16_t unit = text[span.Start + i];
    if (unit == u'%') {
      if (i + 2 >= span.Length) return false;
      if (!IsHexDigit(text[span.Start + i + 1]) || !IsHexDigit(text[span.Start + i + 2])) {
        return false;
      }
      i += 2;
    } else if (!IsPathUnit(unit)) {
      return false;
    }
  }
  return true;
}

bool ParsePort(const char16_t* text, UrlSpan span, uint16_t& port) {
  if (span.Length == 0 || span.Length > 5) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < span.Length; ++i) {
    const char16_t unit = text[span.Start + i];
    if (!IsDigit(unit)) return false;
    value = value * 10 + static_cast<uint32_t>(unit - u'0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseUploadUrl(const char16_t* text, UploadUrl& url) {
  url = UploadUrl{};
  if (text == nullptr) return false;
  const size_t length = BoundedLength(text, kUploadUrlCapacity);
  if (length == 0 || length == kUploadUrlCapacity) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] <= u' ' || text[i] > u'~' || text[i] == u'\\') return false;
  }

  size_t cursor = 0;
  if (StartsWithWord(text, length, 0, u"https://")) {
    url.Secure = true;
    cursor = 8;
  } else if (StartsWithWord(text, length, 0, u"http://")) {
    cursor = 7;
  } else {
    return false;
  }

  // The authority runs to the first '/', '?' or '#'.
  const size_t authorityStart = cursor;
  while (cursor < length && text[cursor] != u'/' && text[cursor] != u'?' && text[cursor] != u'#') {
    if (text[cursor] == u'@') return false;
    ++cursor;
  }
  const size_t authorityEnd = cursor;
  for (size_t i = cursor; i < length; ++i) {
    if (text[i] == u'#') return false;
  }

  // The host: [IPv6] or a name; then :port.
  size_t hostEnd = authorityStart;
  bool bracketed = false;
  if (authorityStart < authorityEnd && text[authorityStart] == u'[') {
    bracketed = true;
    size_t close = authorityStart + 1;
    while (close < authorityEnd && text[close] != u']') ++close;
    if (close == authorityEnd) return false;
    url.Host = {authorityStart + 1, close - authorityStart - 1};
    if (!IsIpv6Literal(text, url.Host)) return false;
    hostEnd = close + 1;
  } else {
    while (hostEnd < authorityEnd && text[hostEnd] != u':') ++hostEnd;
    url.Host = {authorityStart, hostEnd - authorityStart};
    if (!IsHostName(text, url.Host)) return false;
  }
  url.Port = url.Secure ? 443 : 80;
  if (hostEnd < authorityEnd) {
    if (text[hostEnd] != u':') return false;
    if (!ParsePort(text, {hostEnd + 1, authorityEnd - hostEnd - 1}, url.Port)) return false;
  }
  if (!url.Secure && !IsLoopbackHost(text, url.Host, bracketed)) return false;

  url.PathAndQuery = {authorityEnd, length - authorityEnd};
  if (!IsPathAndQuery(text, url.PathAndQuery)) return false;
  url.Length = length;
  return true;
}
