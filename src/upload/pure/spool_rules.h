// The spool's decisions, apart from its files: what an answer means for a
// report, when a report that failed is tried again, and how many uploads
// the day has left. Times are UTC seconds since 1970; days, UTC days since
// 1970-01-01.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/handover_section.h"
#include "upload/pure/http_answer.h"

// The wait after the first failure, doubled after each further one up to
// the longest.
constexpr uint64_t kFirstRetryWaitSeconds = uint64_t{5} * 60;
constexpr uint64_t kLongestRetryWaitSeconds = uint64_t{24} * 3600;

enum class AnswerVerdict : uint8_t {
  Sent,        // 2xx: the server has it; mark it sent
  Refused,     // 4xx but 429: the server will not take it; never again
  RetryLater,  // 429, 5xx, anything else, and no answer at all
};
AnswerVerdict JudgeStatus(uint16_t status);

// How a report that failed waits: the number of failures so far and the
// time before which it is not tried.
struct RetryState {
  uint32_t Failures;
  uint64_t NotBefore;
};

// After a failure at `now`: one more failure, and the next try after the
// growing wait, or after the server's Retry-After when it gave one (a 429
// or a 503 mostly).
RetryState AfterFailure(RetryState state, uint64_t now, const HttpAnswerHead* answer);

// A report is due at `now` once NotBefore has passed; also when NotBefore
// lies further ahead than any wait we set (the clock was set back, or the
// file was not ours), so that nothing waits for ever.
bool IsDue(const RetryState& state, uint64_t now);

// The day's count of uploads started.
struct DayCount {
  uint32_t Day;
  uint32_t Count;
};
// The uploads that `perDay` leaves on `today`, given the stored count (a
// count of another day, earlier or later, counts as none).
uint32_t UploadsLeftToday(DayCount stored, uint32_t today, uint32_t perDay);

// The spool's small files hold one line of "name=value" pairs, e.g.
// "failures=2 next=1798761600\r\n" and "day=20819 count=7\r\n". Format
// writes one into `buffer` (NUL-terminated; returns the length, 0 when it
// does not fit); Parse reads one strictly, and fails for anything else
// (a file of another's, cut short, or changed).
constexpr size_t kSpoolLineCapacity = 64;
size_t FormatRetryState(char (&buffer)[kSpoolLineCapacity], const RetryState& state);
bool ParseRetryState(const char* text, size_t length, RetryState& state);
size_t FormatDayCount(char (&buffer)[kSpoolLineCapacity], const DayCount& count);
bool ParseDayCount(const char* text, size_t length, DayCount& count);
