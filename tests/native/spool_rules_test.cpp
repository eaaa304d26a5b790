// The spool's decisions: answers, waits, the day's bound, and its files'
// lines read back strictly.
#include "upload/pure/spool_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kNow = 1798675200;

TEST(SpoolRulesTest, JudgesEveryStatusClass) {
  const struct {
    uint16_t Status;
    AnswerVerdict Verdict;
  } cases[] = {
      {200, AnswerVerdict::Sent},       {201, AnswerVerdict::Sent},
      {299, AnswerVerdict::Sent},       {100, AnswerVerdict::RetryLater},
      {301, AnswerVerdict::RetryLater}, {400, AnswerVerdict::Refused},
      {401, AnswerVerdict::Refused},    {404, AnswerVerdict::Refused},
      {413, AnswerVerdict::Refused},    {428, AnswerVerdict::Refused},
      {429, AnswerVerdict::RetryLater}, {430, AnswerVerdict::Refused},
      {499, AnswerVerdict::Refused},    {500, AnswerVerdict::RetryLater},
      {503, AnswerVerdict::RetryLater}, {599, AnswerVerdict::RetryLater},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeStatus(c.Status), c.Verdict) << c.Status;
}

TEST(SpoolRulesTest, WaitsGrowWithEachFailureUpToADay) {
  RetryState state{};
  const uint64_t expected[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800, 86400, 86400};
  for (uint64_t wait : expected) {
    state = AfterFailure(state, kNow, nullptr);
    EXPECT_EQ(state.NotBefore, kNow + wait) << state.Failures;
  }
  EXPECT_EQ(state.Failures, 11u);
  // The count stops short of what the file's line can hold.
  RetryState many{0x7FFFFFFFu, 0};
  EXPECT_EQ(AfterFailure(many, kNow, nullptr).Failures, 0x7FFFFFFFu);
  EXPECT_EQ(AfterFailure(many, kNow, nullptr).NotBefore, kNow + kLongestRetryWaitSeconds);
}

TEST(SpoolRulesTest, RetryAfterReplacesTheWait) {
  HttpAnswerHead head{429, true, 2};
  RetryState state = AfterFailure(RetryState{5, 0}, kNow, &head);
  EXPECT_EQ(state.NotBefore, kNow + 2);
  EXPECT_EQ(state.Failures, 6u);
  head.RetryAfterSeconds = 3 * 86400;  // longer than the growing wait's longest
  EXPECT_EQ(AfterFailure(RetryState{}, kNow, &head).NotBefore, kNow + 3 * 86400);
  HttpAnswerHead without{500, false, 0};
  EXPECT_EQ(AfterFailure(RetryState{}, kNow, &without).NotBefore, kNow + 300);
}

TEST(SpoolRulesTest, DueOnceTheWaitHasPassedOrIsBeyondAnyWeSet) {
  EXPECT_TRUE(IsDue(RetryState{1, kNow}, kNow));
  EXPECT_TRUE(IsDue(RetryState{1, kNow - 1}, kNow));
  EXPECT_FALSE(IsDue(RetryState{1, kNow + 1}, kNow));
  EXPECT_FALSE(IsDue(RetryState{1, kNow + kLongestRetryAfterSeconds}, kNow));
  EXPECT_TRUE(IsDue(RetryState{1, kNow + kLongestRetryAfterSeconds + 1}, kNow));
}

TEST(SpoolRulesTest, TheDayBoundCountsTodayOnly) {
  EXPECT_EQ(UploadsLeftToday({20818, 0}, 20818, 10), 10u);
  EXPECT_EQ(UploadsLeftToday({20818, 7}, 20818, 10), 3u);
  EXPECT_EQ(UploadsLeftToday({20818, 10}, 20818, 10), 0u);
  EXPECT_EQ(UploadsLeftToday({20818, 50}, 20818, 10), 0u);
  EXPECT_EQ(UploadsLeftToday({20817, 10}, 20818, 10), 10u);  // yesterday's
  EXPECT_EQ(UploadsLeftToday({20819, 10}, 20818, 10), 10u);  // a clock set back
}

TEST(SpoolRulesTest, FileLinesRoundTripAndAnythingElseIsRefused) {
  char line[kSpoolLineCapacity];
  const RetryState state{3, 1798761600};
  const size_t length = FormatRetryState(line, state);
  EXPECT_EQ(std::string(line, length), "failures=3 next=1798761600\r\n");
  RetryState back{};
  ASSERT_TRUE(ParseRetryState(line, length, back));
  EXPECT_EQ(back.Failures, 3u);
  EXPECT_EQ(back.NotBefore, 1798761600u);
  const size_t dayLength = FormatDayCount(line, DayCount{20818, 7});
  EXPECT_EQ(std::string(line, dayLength), "day=20818 count=7\r\n");
  DayCount day{};
  ASSERT_TRUE(ParseDayCount(line, dayLength, day));
  EXPECT_EQ(day.Day, 20818u);
  EXPECT_EQ(day.Count, 7u);

  const char* const refusedRetry[] = {"",
                                      "failures=3 next=1798761600",
                                      "failures=3 next=1798761600\r\nx",
                                      "failures=3  next=1798761600\r\n",
                                      "failures= next=1\r\n",
                                      "failures=-1 next=1\r\n",
                                      "failures=3 next=99999999999999999999\r\n",
                                      "failures=3000000000 next=1\r\n",
                                      "next=1 failures=3\r\n",
                                      "failures=3 next=1\n"};
  for (const char* text : refusedRetry) {
    EXPECT_FALSE(ParseRetryState(text, std::string(text).size(), back)) << text;
  }
  const char* const refusedDay[] = {"", "day=1 count=2", "day=1 count=x\r\n", "day=1count=2\r\n",
                                    "count=2 day=1\r\n"};
  for (const char* text : refusedDay) {
    EXPECT_FALSE(ParseDayCount(text, std::string(text).size(), day)) << text;
  }
}

}  // namespace
