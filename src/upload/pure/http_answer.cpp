#include "upload/pure/http_answer.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

struct Line {
  const char* Text;
  size_t Length;  // without its CR LF
};

// The next line of text[*cursor .. length); false at the end.
bool NextLine(const char* text, size_t length, size_t& cursor, Line& line) {
  if (cursor >= length) return false;
  const size_t start = cursor;
  while (cursor < length && text[cursor] != '\n') ++cursor;
  size_t end = cursor;
  if (cursor < length) ++cursor;  // past the LF
  if (end > start && text[end - 1] == '\r') --end;
  line = {text + start, end - start};
  return true;
}

bool EqualsIgnoringCase(const char* text, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= length || LowerCase(text[i]) != word[i]) return false;
  }
  return i == length;
}

// Digits only, at most `most` of them, exactly `length` in all.
bool ReadNumber(const char* text, size_t length, size_t most, uint64_t& value) {
  if (length == 0 || length > most) return false;
  value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return true;
}

bool ParseStatusLine(Line line, uint16_t& status) {
  if (line.Length < 12 || !EqualsIgnoringCase(line.Text, 5, "http/")) return false;
  size_t i = 5;
  const size_t versionStart = i;
  while (i < line.Length && (IsDigit(line.Text[i]) || line.Text[i] == '.')) ++i;
  if (i == versionStart || i + 4 > line.Length || line.Text[i] != ' ') return false;
  uint64_t value = 0;
  if (!ReadNumber(line.Text + i + 1, 3, 3, value)) return false;
  if (i + 4 < line.Length && line.Text[i + 4] != ' ') return false;
  if (value < 100 || value > 599) return false;
  status = static_cast<uint16_t>(value);
  return true;
}

int MonthOf(const char* text) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (size_t month = 0; month < 12; ++month) {
    if (text[0] == kMonths[month * 3] && text[1] == kMonths[month * 3 + 1] &&
        text[2] == kMonths[month * 3 + 2]) {
      return static_cast<int>(month) + 1;
    }
  }
  return 0;
}

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "Sun, 06 Nov 1994 08:49:37 GMT": exactly 29 characters.
bool ParseImfFixdate(const char* text, size_t length, uint64_t& unixSeconds) {
  if (length != 29) return false;
  if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text[25] != ' ' || text[26] != 'G' || text[27] != 'M' ||
      text[28] != 'T') {
    return false;
  }
  uint64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  const int month = MonthOf(text + 8);
  if (month == 0 || !ReadNumber(text + 5, 2, 2, day) || !ReadNumber(text + 12, 4, 4, year) ||
      !ReadNumber(text + 17, 2, 2, hour) || !ReadNumber(text + 20, 2, 2, minute) ||
      !ReadNumber(text + 23, 2, 2, second)) {
    return false;
  }
  if (year < 1970 || day < 1 ||
      day > DaysInMonth(static_cast<uint32_t>(year), static_cast<uint32_t>(month)) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  unixSeconds = UnixSecondsOf(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                              static_cast<uint32_t>(day), static_cast<uint32_t>(hour),
                              static_cast<uint32_t>(minute), static_cast<uint32_t>(second));
  return true;
}

bool ParseRetryAfter(const char* text, size_t length, uint64_t now, uint64_t& seconds) {
  while (length > 0 && IsSpace(text[0])) {
    ++text;
    --length;
  }
  while (length > 0 && IsSpace(text[length - 1])) --length;
  uint64_t value = 0;
  if (length > 0 && IsDigit(text[0])) {
    // More digits than a week's seconds need still mean "a long time".
    if (length > 12) {
      for (size_t i = 0; i < length; ++i) {
        if (!IsDigit(text[i])) return false;
      }
      value = kLongestRetryAfterSeconds;
    } else if (!ReadNumber(text, length, 12, value)) {
      return false;
    }
  } else {
    uint64_t when = 0;
    if (!ParseImfFixdate(text, length, when)) return false;
    value = when > now ? when - now : 0;
  }
  seconds = value < kLongestRetryAfterSeconds ? value : kLongestRetryAfterSeconds;
  return true;
}

}  // namespace

uint32_t UnixDayOf(uint32_t year, uint32_t month, uint32_t day) {
  // Days from the civil date, counting years from March so that the leap
  // day comes last (Howard Hinnant's days_from_civil, for years >= 1970).
  const uint32_t y = month <= 2 ? year - 1 : year;
  const uint32_t era = y / 400;
  const uint32_t yearOfEra = y - era * 400;
  const uint32_t monthFromMarch = month > 2 ? month - 3 : month + 9;
  const uint32_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const uint32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

uint64_t UnixSecondsOf(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                       uint32_t second) {
  return static_cast<uint64_t>(UnixDayOf(year, month, day)) * 86400 + uint64_t{hour} * 3600 +
         uint64_t{minute} * 60 + second;
}

bool ParseHttpAnswerHead(const char* text, size_t length, uint64_t nowUnixSeconds,
                         HttpAnswerHead& head) {
  head = HttpAnswerHead{};
  if (text == nullptr) return false;
  if (length > kHttpAnswerHeadLimit) length = kHttpAnswerHeadLimit;
  size_t cursor = 0;
  Line line{};
  if (!NextLine(text, length, cursor, line) || !ParseStatusLine(line, head.Status)) {
    head = HttpAnswerHead{};
    return false;
  }
  while (NextLine(text, length, cursor, line) && line.Length > 0) {
    size_t colon = 0;
    while (colon < line.Length && line.Text[colon] != ':') ++colon;
    if (colon == line.Length || head.HasRetryAfter) continue;
    if (!EqualsIgnoringCase(line.Text, colon, "retry-after")) continue;
    uint64_t seconds = 0;
    if (ParseRetryAfter(line.Text + colon + 1, line.Length - colon - 1, nowUnixSeconds, seconds)) {
      head.HasRetryAfter = true;
      head.RetryAfterSeconds = seconds;
    }
  }
  return true;
}
