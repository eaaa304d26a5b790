// Answers of servers: their status and the wait they ask for, from heads as
// servers send them and as a hostile one might.
#include "upload/pure/http_answer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// 2026-12-31 00:00:00 UTC.
constexpr uint64_t kNow = 1798675200;

struct AnswerCase {
  const char* Head;
  bool Parses;
  uint16_t Status;
  bool HasRetryAfter;
  uint64_t RetryAfter;
};

const AnswerCase kAnswers[] = {
    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", true, 200, false, 0},
    {"HTTP/1.0 204\r\n\r\n", true, 204, false, 0},
    {"HTTP/2 201 Created\r\n\r\n", true, 201, false, 0},
    {"http/1.1 500 Internal Server Error\n\n", true, 500, false, 0},
    {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\n\r\n", true, 429, true, 120},
    {"HTTP/1.1 429 x\r\nretry-after:7\r\n\r\n", true, 429, true, 7},
    {"HTTP/1.1 503 x\r\nRETRY-AFTER: \t 0 \r\n\r\n", true, 503, true, 0},
    // A week at most, however long the server asks.
    {"HTTP/1.1 429 x\r\nRetry-After: 99999999\r\n\r\n", true, 429, true, 7 * 86400},
    {"HTTP/1.1 429 x\r\nRetry-After: 999999999999999999999999999999\r\n\r\n", true, 429, true,
     7 * 86400},
    // An HTTP date: an hour from now, a time gone, and further than a week.
    {"HTTP/1.1 429 x\r\nRetry-After: Thu, 31 Dec 2026 01:00:00 GMT\r\n\r\n", true, 429, true, 3600},
    {"HTTP/1.1 429 x\r\nRetry-After: Wed, 30 Dec 2026 23:00:00 GMT\r\n\r\n", true, 429, true, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: Fri, 29 Feb 2028 00:00:00 GMT\r\n\r\n", true, 429, true,
     7 * 86400},
    // Retry-After that does not parse is not said; the first that parses counts.
    {"HTTP/1.1 429 x\r\nRetry-After: soon\r\n\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: -5\r\n\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: 12 s\r\n\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: Thu, 31 Feb 2026 01:00:00 GMT\r\n\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: Thu, 31 Dec 2026 01:00:00 UTC\r\n\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nRetry-After: x\r\nRetry-After: 30\r\nRetry-After: 60\r\n\r\n", true, 429,
     true, 30},
    // Headers past the empty line are the body's.
    {"HTTP/1.1 429 x\r\n\r\nRetry-After: 30\r\n", true, 429, false, 0},
    {"HTTP/1.1 429 x\r\nX-Retry-After: 30\r\nRetry-After-Not: 30\r\n\r\n", true, 429, false, 0},
    // Status lines that do not parse.
    {"", false, 0, false, 0},
    {"HTTP/1.1 20 OK\r\n\r\n", false, 0, false, 0},
    {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, false, 0},
    {"HTTP/1.1 099 x\r\n\r\n", false, 0, false, 0},
    {"HTTP/1.1 600 x\r\n\r\n", false, 0, false, 0},
    {"HTTP/1.1  200 OK\r\n\r\n", false, 0, false, 0},
    {"HTTP/ 200 OK\r\n\r\n", false, 0, false, 0},
    {"HTTX/1.1 200 OK\r\n\r\n", false, 0, false, 0},
    {"200 OK\r\n\r\n", false, 0, false, 0},
    {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, false, 0},
};

TEST(HttpAnswerTest, ReadsStatusAndRetryAfter) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.Head);
    const std::string text(c.Head);
    // An exact heap copy without a NUL: nothing past it may be read.
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy.get());
    HttpAnswerHead head{};
    EXPECT_EQ(ParseHttpAnswerHead(copy.get(), text.size(), kNow, head), c.Parses);
    EXPECT_EQ(head.Status, c.Status);
    EXPECT_EQ(head.HasRetryAfter, c.HasRetryAfter);
    EXPECT_EQ(head.RetryAfterSeconds, c.RetryAfter);
  }
}

TEST(HttpAnswerTest, LooksNoFurtherThanItsLimit) {
  // A Retry-After past the limit is not read; one within it is.
  const std::string status = "HTTP/1.1 429 x\r\n";
  const std::string filler = "X-Filler: " + std::string(kHttpAnswerHeadLimit, 'f') + "\r\n";
  HttpAnswerHead head{};
  const std::string late = status + filler + "Retry-After: 30\r\n\r\n";
  ASSERT_TRUE(ParseHttpAnswerHead(late.data(), late.size(), kNow, head));
  EXPECT_FALSE(head.HasRetryAfter);
  const std::string early = status + "Retry-After: 30\r\n" + filler + "\r\n";
  ASSERT_TRUE(ParseHttpAnswerHead(early.data(), early.size(), kNow, head));
  EXPECT_TRUE(head.HasRetryAfter);
  EXPECT_EQ(head.RetryAfterSeconds, 30u);
}

TEST(HttpAnswerTest, CountsDaysAndSecondsFromTheEpoch) {
  EXPECT_EQ(UnixDayOf(1970, 1, 1), 0u);
  EXPECT_EQ(UnixDayOf(2000, 3, 1), 11017u);
  EXPECT_EQ(UnixSecondsOf(1994, 11, 6, 8, 49, 37), 784111777u);
  EXPECT_EQ(UnixSecondsOf(2026, 12, 31, 0, 0, 0), kNow);
  EXPECT_EQ(UnixSecondsOf(2038, 1, 19, 3, 14, 8), 2147483648u);
  EXPECT_EQ(UnixSecondsOf(9999, 12, 31, 23, 59, 59), 253402300799u);
}

}  // namespace
