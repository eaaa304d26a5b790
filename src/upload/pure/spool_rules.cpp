/*
 * Decides from plain values, with the current time passed in, and turns two small states into text
 * lines and back. AfterFailure builds the state that IsDue judges later, and the Format and Parse
 * pair carries it in between; a day's count goes the same way to UploadsLeftToday. The parsers
 * chain ReadPair and ReadLiteral over one shared cursor, so the order of the calls is the order of
 * the line.
 */
#include "upload/pure/spool_rules.h"

#include "crash/pure/bounded_format.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "<name>=<digits>" at text[cursor..], at most 20 digits; moves the
// cursor past it.
bool ReadPair(const char* text, size_t length, size_t& cursor, const char* name, uint64_t& value) {
  for (size_t i = 0; name[i] != '\0'; ++i, ++cursor) {
    if (cursor >= length || text[cursor] != name[i]) return false;
  }
  if (cursor >= length || text[cursor] != '=') return false;
  ++cursor;
  const size_t start = cursor;
  value = 0;
  while (cursor < length && IsDigit(text[cursor])) {
    // A twentieth digit fails. The largest 19-digit number, 9999999999999999999, is below 2^64, so
    // the sum cannot wrap.
    if (cursor - start >= 19) return false;  // past any value we write
    value = value * 10 + static_cast<uint64_t>(text[cursor] - '0');
    ++cursor;
  }
  return cursor > start;
}

bool ReadLiteral(const char* text, size_t length, size_t& cursor, const char* literal) {
  for (size_t i = 0; literal[i] != '\0'; ++i, ++cursor) {
    if (cursor >= length || text[cursor] != literal[i]) return false;
  }
  return true;
}

}  // namespace

AnswerVerdict JudgeStatus(uint16_t status) {
  if (status >= 200 && status <= 299) return AnswerVerdict::Sent;
  if (status >= 400 && status <= 499 && status != 429) return AnswerVerdict::Refused;
  return AnswerVerdict::RetryLater;
}

RetryState AfterFailure(RetryState state, uint64_t now, const HttpAnswerHead* answer) {
  // Stops at 0x7FFFFFFF, the largest count that ParseRetryState accepts.
  if (state.Failures < 0x7FFFFFFFu) ++state.Failures;
  uint64_t wait = kFirstRetryWaitSeconds;
  // Failures 1, 2 and 3 wait 300, 600 and 1200 seconds; the ninth waits 76800, and the tenth would
  // reach 153600 and is cut to 86400. The loop ends once the longest is reached, so a huge count
  // costs no more than nine doublings.
  for (uint32_t i = 1; i < state.Failures && wait < kLongestRetryWaitSeconds; ++i) wait *= 2;
  if (wait > kLongestRetryWaitSeconds) wait = kLongestRetryWaitSeconds;
  // The server's wait replaces ours even when it is shorter, and is capped in its turn.
  if (answer != nullptr && answer->HasRetryAfter) {
    wait = answer->RetryAfterSeconds < kLongestRetryAfterSeconds ? answer->RetryAfterSeconds
                                                                 : kLongestRetryAfterSeconds;
  }
  state.NotBefore = now + wait;
  return state;
}

bool IsDue(const RetryState& state, uint64_t now) {
  // The subtraction runs when NotBefore is after now, so it cannot wrap below zero.
  return state.NotBefore <= now || state.NotBefore - now > kLongestRetryAfterSeconds;
}

uint32_t UploadsLeftToday(DayCount stored, uint32_t today, uint32_t perDay) {
  if (stored.Day != today) return perDay;
  // The stored count can exceed perDay, for instance 12 against a limit lowered to 10; the
  // comparison then gives 0 instead of a wrapped difference.
  return stored.Count >= perDay ? 0 : perDay - stored.Count;
}

size_t FormatRetryState(char (&buffer)[kSpoolLineCapacity], const RetryState& state) {
  const size_t length = FormatBounded<char>(buffer, kSpoolLineCapacity, "failures=%d next=%lld\r\n",
                                            state.Failures, state.NotBefore);
  // A length that fills the buffer may mean a line cut short, so it counts as not fitting.
  return length == kSpoolLineCapacity - 1 ? 0 : length;
}

bool ParseRetryState(const char* text, size_t length, RetryState& state) {
  size_t cursor = 0;
  uint64_t failures = 0, next = 0;
  // The cursor must end exactly at length, so trailing bytes fail too. The state is written after
  // every check has passed; on failure the caller keeps what it had.
  if (text == nullptr || !ReadPair(text, length, cursor, "failures", failures) ||
      !ReadLiteral(text, length, cursor, " ") || !ReadPair(text, length, cursor, "next", next) ||
      !ReadLiteral(text, length, cursor, "\r\n") || cursor != length || failures > 0x7FFFFFFFu ||
      next > 0x7FFFFFFFFFFFFFFFu) {
    return false;
  }
  state = {static_cast<uint32_t>(failures), next};
  return true;
}

size_t FormatDayCount(char (&buffer)[kSpoolLineCapacity], const DayCount& count) {
  const size_t length = FormatBounded<char>(buffer, kSpoolLineCapacity, "day=%d count=%d\r\n",
                                            count.Day, count.Count);
  return length == kSpoolLineCapacity - 1 ? 0 : length;
}

bool ParseDayCount(const char* text, size_t length, DayCount& count) {
  size_t cursor = 0;
  uint64_t day = 0, uploads = 0;
  if (text == nullptr || !ReadPair(text, length, cursor, "day", day) ||
      !ReadLiteral(text, length, cursor, " ") ||
      !ReadPair(text, length, cursor, "count", uploads) ||
      !ReadLiteral(text, length, cursor, "\r\n") || cursor != length || day > 0x7FFFFFFFu ||
      uploads > 0x7FFFFFFFu) {
    return false;
  }
  count = {static_cast<uint32_t>(day), static_cast<uint32_t>(uploads)};
  return true;
}
