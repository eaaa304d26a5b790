#include "upload/pure/report_pairing.h"

namespace {

constexpr char16_t kDumpNameStart[] = u"minidump-";
constexpr size_t kDumpNameStartLength = 9;
constexpr size_t kTimeDigits = 17;
// "-0x" and 8 digits and ".dmp".
constexpr size_t kCodeTailLength = 3 + 8 + 4;

template <typename Unit>
bool IsDigit(Unit unit) {
  return unit >= Unit('0') && unit <= Unit('9');
}

template <typename Unit>
bool ReadDecimal(const Unit* text, size_t length, uint32_t& value) {
  if (length == 0 || length > 10) return false;
  uint64_t total = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(text[i])) return false;
    total = total * 10 + static_cast<uint32_t>(text[i] - Unit('0'));
  }
  if (total > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(total);
  return true;
}

template <typename Unit>
bool ReadHex(const Unit* text, size_t length, bool upperCase, uint32_t& value) {
  if (length != 8) return false;
  value = 0;
  for (size_t i = 0; i < length; ++i) {
    const Unit unit = text[i];
    uint32_t digit = 0;
    if (IsDigit(unit)) {
      digit = static_cast<uint32_t>(unit - Unit('0'));
    } else if (upperCase && unit >= Unit('A') && unit <= Unit('F')) {
      digit = static_cast<uint32_t>(unit - Unit('A') + 10);
    } else if (!upperCase && unit >= Unit('a') && unit <= Unit('f')) {
      digit = static_cast<uint32_t>(unit - Unit('a') + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

// What Windows keeps out of file names (and ':' names a file's stream): a
// host name holding one is not the recorder's.
bool IsReservedInFileNames(char16_t unit) {
  switch (unit) {
    case u'"':
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'<':
    case u'>':
    case u'|':
      return true;
    default:
      return false;
  }
}

bool IsPlausibleTime(const CrashTime& t) {
  return t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 && t.Hour <= 23 &&
         t.Minute <= 59 && t.Second <= 59 && t.Milliseconds <= 999;
}

bool SameTime(const CrashTime& a, const CrashTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Milliseconds == b.Milliseconds;
}

// "yyyy-MM-dd HH:mm:ss.fff", exactly.
bool ReadTimeLine(const char* line, size_t length, CrashTime& time) {
  if (length != 23 || line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != '.') {
    return false;
  }
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
  if (!ReadDecimal(line, 4, year) || !ReadDecimal(line + 5, 2, month) ||
      !ReadDecimal(line + 8, 2, day) || !ReadDecimal(line + 11, 2, hour) ||
      !ReadDecimal(line + 14, 2, minute) || !ReadDecimal(line + 17, 2, second) ||
      !ReadDecimal(line + 20, 3, milliseconds)) {
    return false;
  }
  time = CrashTime{};
  time.Year = static_cast<uint16_t>(year);
  time.Month = static_cast<uint16_t>(month);
  time.Day = static_cast<uint16_t>(day);
  time.Hour = static_cast<uint16_t>(hour);
  time.Minute = static_cast<uint16_t>(minute);
  time.Second = static_cast<uint16_t>(second);
  time.Milliseconds = static_cast<uint16_t>(milliseconds);
  return true;
}

// "    pid=<decimal>  ...  code=<8 hex>": the pid and the code.
bool ReadIdsLine(const char* line, size_t length, uint32_t& processId, uint32_t& code) {
  static const char kStart[] = "    pid=";
  constexpr size_t kStartLength = sizeof kStart - 1;
  if (length < kStartLength + 1 + 13) return false;
  for (size_t i = 0; i < kStartLength; ++i) {
    if (line[i] != kStart[i]) return false;
  }
  size_t end = kStartLength;
  while (end < length && IsDigit(line[end])) ++end;
  if (end == kStartLength || end >= length || line[end] != ' ') return false;
  if (!ReadDecimal(line + kStartLength, end - kStartLength, processId)) return false;
  const char* codeField = line + length - 13;
  static const char kCode[] = "code=";
  for (size_t i = 0; i < 5; ++i) {
    if (codeField[i] != kCode[i]) return false;
  }
  return ReadHex(codeField + 5, 8, false, code);
}

bool StartsWith(const char* line, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= length || line[i] != word[i]) return false;
  }
  return true;
}

// The hexadecimal digits of the ids line's "addr=" field: 8 from an x86
// record, 16 from an x64 one; 0 when there is none.
size_t AddressDigits(const char* line, size_t length) {
  for (size_t i = 0; i + 5 <= length; ++i) {
    if (StartsWith(line + i, length - i, "addr=")) {
      size_t digits = 0;
      while (i + 5 + digits < length && line[i + 5 + digits] != ' ') ++digits;
      return digits;
    }
  }
  return 0;
}

struct LogLine {
  size_t Start;
  size_t Length;  // without CR LF
  bool Ended;     // by CR LF
};

bool NextLogLine(const char* log, size_t length, size_t& cursor, LogLine& line) {
  if (cursor >= length) return false;
  line.Start = cursor;
  while (cursor < length && log[cursor] != '\n') ++cursor;
  line.Ended = cursor < length && cursor > line.Start && log[cursor - 1] == '\r';
  line.Length = (line.Ended ? cursor - 1 : cursor) - line.Start;
  if (cursor < length) ++cursor;
  return true;
}

}  // namespace

bool ParseDumpFileName(const char16_t* name, size_t length, DumpIdentity& identity) {
  identity = DumpIdentity{};
  // The shortest: "minidump-" h "-" 17 digits "-" 1 digit and the tail.
  if (name == nullptr ||
      length < kDumpNameStartLength + 1 + 1 + kTimeDigits + 1 + 1 + kCodeTailLength) {
    return false;
  }
  for (size_t i = 0; i < kDumpNameStartLength; ++i) {
    if (name[i] != kDumpNameStart[i]) return false;
  }
  const char16_t* tail = name + length - kCodeTailLength;
  if (tail[0] != u'-' || tail[1] != u'0' || tail[2] != u'x' || tail[11] != u'.' ||
      tail[12] != u'd' || tail[13] != u'm' || tail[14] != u'p') {
    return false;
  }
  if (!ReadHex(tail + 3, 8, true, identity.Code)) return false;

  // The pid runs back from the tail to a '-'.
  size_t pidStart = length - kCodeTailLength;
  while (pidStart > 0 && IsDigit(name[pidStart - 1])) --pidStart;
  const size_t pidLength = length - kCodeTailLength - pidStart;
  if (!ReadDecimal(name + pidStart, pidLength, identity.ProcessId)) return false;
  if (pidStart < kDumpNameStartLength + kTimeDigits + 2 || name[pidStart - 1] != u'-') {
    return false;
  }
  const size_t timeStart = pidStart - 1 - kTimeDigits;
  uint32_t f[7] = {};
  static const uint8_t kWidths[7] = {4, 2, 2, 2, 2, 2, 3};
  size_t at = timeStart;
  for (size_t i = 0; i < 7; ++i) {
    if (!ReadDecimal(name + at, kWidths[i], f[i])) return false;
    at += kWidths[i];
  }
  identity.Time.Year = static_cast<uint16_t>(f[0]);
  identity.Time.Month = static_cast<uint16_t>(f[1]);
  identity.Time.Day = static_cast<uint16_t>(f[2]);
  identity.Time.Hour = static_cast<uint16_t>(f[3]);
  identity.Time.Minute = static_cast<uint16_t>(f[4]);
  identity.Time.Second = static_cast<uint16_t>(f[5]);
  identity.Time.Milliseconds = static_cast<uint16_t>(f[6]);
  if (!IsPlausibleTime(identity.Time)) return false;

  // The host's name, between "minidump-" and the '-' before the time.
  if (name[timeStart - 1] != u'-') return false;
  identity.HostStart = kDumpNameStartLength;
  identity.HostLength = timeStart - 1 - kDumpNameStartLength;
  if (identity.HostLength == 0) return false;
  for (size_t i = 0; i < identity.HostLength; ++i) {
    const char16_t unit = name[identity.HostStart + i];
    if (unit < 0x20 || unit == 0x7F || IsReservedInFileNames(unit)) {
      return false;
    }
  }
  return true;
}

bool IsEarlier(const DumpIdentity& a, const DumpIdentity& b) {
  const uint16_t ta[7] = {a.Time.Year,   a.Time.Month,  a.Time.Day,         a.Time.Hour,
                          a.Time.Minute, a.Time.Second, a.Time.Milliseconds};
  const uint16_t tb[7] = {b.Time.Year,   b.Time.Month,  b.Time.Day,         b.Time.Hour,
                          b.Time.Minute, b.Time.Second, b.Time.Milliseconds};
  for (size_t i = 0; i < 7; ++i) {
    if (ta[i] != tb[i]) return ta[i] < tb[i];
  }
  if (a.ProcessId != b.ProcessId) return a.ProcessId < b.ProcessId;
  return a.Code < b.Code;
}

bool FindRecordOf(const char* log, size_t length, const DumpIdentity& identity, size_t& recordStart,
                  size_t& recordLength) {
  if (log == nullptr) return false;
  size_t cursor = 0;
  LogLine line{};
  while (NextLogLine(log, length, cursor, line)) {
    CrashTime time{};
    if (!line.Ended || !ReadTimeLine(log + line.Start, line.Length, time) ||
        !SameTime(time, identity.Time)) {
      continue;
    }
    const size_t start = line.Start;
    size_t afterTime = cursor;
    LogLine ids{};
    uint32_t processId = 0, code = 0;
    if (!NextLogLine(log, length, afterTime, ids) || !ids.Ended ||
        !ReadIdsLine(log + ids.Start, ids.Length, processId, code) ||
        processId != identity.ProcessId || code != identity.Code) {
      continue;
    }
    // The registers' lines, as many as the architecture's record has (the
    // address's width tells which), then format 1's details, whose last
    // says how the exception was seen, and after it only the annotations'
    // lines. Anything short of that is a record still being written, or cut.
    const size_t baseLines = AddressDigits(log + ids.Start, ids.Length) == 16 ? 10 : 5;
    size_t end = afterTime;
    size_t next = afterTime;
    LogLine more{};
    size_t lines = 2;
    bool seen = false;
    bool afterSeenOnlyAnnotations = true;
    while (NextLogLine(log, length, next, more) && more.Length > 0 && log[more.Start] == ' ') {
      if (!more.Ended) return false;
      ++lines;
      if (seen) {
        afterSeenOnlyAnnotations = afterSeenOnlyAnnotations &&
                                   StartsWith(log + more.Start, more.Length, "    annotation ");
      } else {
        seen = lines > baseLines && StartsWith(log + more.Start, more.Length, "    seen=");
      }
      end = next;
    }
    if (lines < baseLines || (lines > baseLines && (!seen || !afterSeenOnlyAnnotations))) {
      return false;
    }
    recordStart = start;
    recordLength = end - start;
    return true;
  }
  return false;
}
