// The head of a server's answer to an upload: its status and the wait it
// asks for. The answer comes from the network and is untrusted: it is read
// only within the bounds given, and whatever does not parse counts as not
// said.
#pragma once

#include <cstddef>
#include <cstdint>

// Heads longer than this are not read past it.
constexpr size_t kHttpAnswerHeadLimit = 16384;
// A Retry-After beyond a week is taken as a week.
constexpr uint64_t kLongestRetryAfterSeconds = uint64_t{7} * 86400;

struct HttpAnswerHead {
  uint16_t Status;             // 100 to 599
  bool HasRetryAfter;          // a Retry-After that parsed
  uint64_t RetryAfterSeconds;  // from now, at most kLongestRetryAfterSeconds
};

// Reads a head as "HTTP/<version> <3 digits>[ <reason>]" then header lines,
// each ended by CR LF or LF, up to an empty line or `length` (at most
// kHttpAnswerHeadLimit bytes are looked at). Retry-After is taken in either
// of its forms: delay-seconds, or an HTTP date (IMF-fixdate, "Sun, 06 Nov
// 1994 08:49:37 GMT") compared with `nowUnixSeconds`; the first that parses
// counts. False when the status line does not parse.
bool ParseHttpAnswerHead(const char* text, size_t length, uint64_t nowUnixSeconds,
                         HttpAnswerHead& head);

// Seconds since 1970-01-01 00:00 UTC of a proleptic Gregorian date and time
// (years 1970 to 9999; fields already checked by the caller).
uint64_t UnixSecondsOf(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                       uint32_t second);
// The day number (days since 1970-01-01) of a date.
uint32_t UnixDayOf(uint32_t year, uint32_t month, uint32_t day);
