// An exception that meets a report in progress: on another thread it waits
// for that report to end, bounded, and passes unrecorded; on the reporting
// thread itself, and for an ignored code, it passes at once. The report is
// held in progress by keeping LogLock from its log writer; flags and the
// recorder's own counters say who waited, never a clock.
#include <gtest/gtest.h>

#include <memory>

#include "crash/entry/crash_handler.h"
#include "crash/state/crash_state.h"
#include "test_support.h"

namespace {

class ReportWaitTest : public CrashStateTest {};

// Waits, bounded, until `done` holds; false on a hang.
template <typename Condition>
bool Await(Condition done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    Sleep(1);
  }
  return done();
}

// A report of kTestCode on a thread of its own, held in progress inside its
// log writer for as long as the test keeps LogLock.
struct HeldReport {
  CraftedException Crafted;
  LONG Result = -1;
  std::unique_ptr<LockHolder> Log;
  std::unique_ptr<TestThread> Thread;

  HeldReport() {
    Log = std::make_unique<LockHolder>(std::vector<CRITICAL_SECTION*>{&TheCrashState.LogLock});
    FillCrafted(Crafted, kTestCode);
    Thread =
        std::make_unique<TestThread>([this] { Result = CrashHandlerCallback(&Crafted.Pointers); });
  }
  bool InProgress() const {
    return TheCrashState.ReportingThread == static_cast<LONG>(Thread->Id());
  }
  // Lets the report finish and waits for it.
  bool Finish() {
    Log.reset();
    return Thread->Finished(60000);
  }
};

TEST_F(ReportWaitTest, AnotherThreadWaitsForTheReportToEndThenPassesUnrecorded) {
  SetLogFile(LogPath());
  HeldReport report;
  ASSERT_TRUE(Await([&] { return report.InProgress(); }));
  const LONG waits = TheCrashState.WaitsStarted;
  const LONG ended = TheCrashState.ReportsEnded;

  CraftedException other;
  FillCrafted(other, EXCEPTION_ACCESS_VIOLATION, 9);
  LONG otherResult = -1;
  volatile LONG returned = 0;
  LONG endedAtReturn = -1;
  TestThread waiter([&] {
    otherResult = CrashHandlerCallback(&other.Pointers);
    endedAtReturn = TheCrashState.ReportsEnded;
    returned = 1;
  });
  ASSERT_TRUE(Await([&] { return TheCrashState.WaitsStarted == waits + 1; }))
      << "the other thread never waited";
  // The report cannot end while LogLock is kept, so the other thread is
  // still held.
  EXPECT_EQ(returned, 0) << "the other thread went on during the report";

  ASSERT_TRUE(report.Finish()) << "the report hangs";
  ASSERT_TRUE(waiter.Finished(60000)) << "the other thread hangs after the report";
  EXPECT_EQ(endedAtReturn, ended + 1) << "it returned before the report had ended";
  EXPECT_EQ(report.Result, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(otherResult, EXCEPTION_CONTINUE_SEARCH);
  ExpectSingleReport(LogPath(), "", report.Crafted, report.Thread->Id(), Dir);
  ExpectStateReleased();
}

// Many threads that meet one report all wait for it, and none is recorded.
TEST_F(ReportWaitTest, EveryOtherThreadWaitsAndNoneIsRecorded) {
  SetLogFile(LogPath());
  HeldReport report;
  ASSERT_TRUE(Await([&] { return report.InProgress(); }));
  const LONG waits = TheCrashState.WaitsStarted;
  constexpr int kOthers = 8;
  CraftedException others[kOthers];
  std::unique_ptr<TestThread> threads[kOthers];
  for (int i = 0; i < kOthers; ++i) {
    FillCrafted(others[i], kTestCode + 1 + static_cast<DWORD>(i), static_cast<uint32_t>(i));
    threads[i] =
        std::make_unique<TestThread>([&, i] { CrashHandlerCallback(&others[i].Pointers); });
  }
  ASSERT_TRUE(Await([&] { return TheCrashState.WaitsStarted == waits + kOthers; }));
  ASSERT_TRUE(report.Finish());
  for (auto& thread : threads) ASSERT_TRUE(thread->Finished(60000));
  ExpectSingleReport(LogPath(), "", report.Crafted, report.Thread->Id(), Dir);
  ExpectStateReleased();

  // With no report in progress, the next one is recorded and waits for none.
  CraftedException next;
  FillCrafted(next, kTestCode + 100);
  TestThread later([&] { CrashHandlerCallback(&next.Pointers); });
  ASSERT_TRUE(later.Finished(60000));
  EXPECT_EQ(TheCrashState.WaitsStarted, waits + kOthers);
  EXPECT_EQ(DumpFiles(Dir).size(), 2u);
}

// An ignored code never waits, not even for a report in progress.
TEST_F(ReportWaitTest, IgnoredCodeDuringAReportPassesAtOnce) {
  SetLogFile(LogPath());
  HeldReport report;
  ASSERT_TRUE(Await([&] { return report.InProgress(); }));
  const LONG waits = TheCrashState.WaitsStarted;
  CraftedException ignored;
  FillCrafted(ignored, 0xE06D7363);
  LONG result = -1;
  TestThread other([&] { result = CrashHandlerCallback(&ignored.Pointers); });
  // Finished while the report is still held: it did not wait for it.
  ASSERT_TRUE(other.Finished(60000));
  EXPECT_TRUE(report.InProgress());
  EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(TheCrashState.WaitsStarted, waits);
  ASSERT_TRUE(report.Finish());
  ExpectSingleReport(LogPath(), "", report.Crafted, report.Thread->Id(), Dir);
  ExpectStateReleased();
}

// An exception raised on the reporting thread itself, inside its own report,
// passes at once: waiting there would wait for itself.
TEST_F(ReportWaitTest, ReportingThreadItselfPassesAtOnce) {
  SetLogFile(LogPath());
  const LONG waits = TheCrashState.WaitsStarted;
  LONG result = -1;
  LONG guardAtReturn = 0;
  DWORD self = 0;
  ASSERT_TRUE(RunOnThread(
      [&] {
        // This thread's report is in progress, as the writers see it.
        TheCrashState.ReportingThread = static_cast<LONG>(GetCurrentThreadId());
        CraftedException inside;
        FillCrafted(inside, EXCEPTION_ACCESS_VIOLATION);
        result = CrashHandlerCallback(&inside.Pointers);
        guardAtReturn = TheCrashState.ReportingThread;
        TheCrashState.ReportingThread = 0;
      },
      60000, &self));
  EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(guardAtReturn, static_cast<LONG>(self)) << "the nested exception touched the guard";
  EXPECT_EQ(TheCrashState.WaitsStarted, waits) << "the reporting thread waited for itself";
  EXPECT_TRUE(ListDirectory(Dir).empty());
  ExpectStateReleased();
}

// A report that waits for a lock which the waiting thread holds can never
// end while that thread waits: the wait gives up after its bound, the
// exception passes unrecorded, and once the lock is free the report ends.
// (This test takes the bound, kReportWaitBoundMs.)
TEST_F(ReportWaitTest, WaitGivesUpAtItsBoundWhenTheReportNeedsTheWaitersLock) {
  SetLogFile(LogPath());
  CraftedException crafted, other;
  FillCrafted(crafted, kTestCode);
  FillCrafted(other, EXCEPTION_ACCESS_VIOLATION, 9);
  LONG otherResult = -1;
  bool inProgressAtReturn = false;
  std::unique_ptr<TestThread> reporter;
  const LONG waits = TheCrashState.WaitsStarted;
  {
    // The other thread holds LogLock when it faults, as a thread that
    // faults inside a lock does.
    LockHolder holder({&TheCrashState.LogLock}, [&] {
      if (!Await([&] { return TheCrashState.ReportingThread != 0; })) return;
      otherResult = CrashHandlerCallback(&other.Pointers);
      inProgressAtReturn = TheCrashState.ReportingThread != 0;
    });
    reporter = std::make_unique<TestThread>([&] { CrashHandlerCallback(&crafted.Pointers); });
  }
  ASSERT_TRUE(reporter->Finished(60000)) << "the report never ended";
  EXPECT_EQ(TheCrashState.WaitsStarted, waits + 1);
  EXPECT_EQ(otherResult, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_TRUE(inProgressAtReturn) << "the wait ended with the report, not at its bound";
  ExpectSingleReport(LogPath(), "", crafted, reporter->Id(), Dir);
  ExpectStateReleased();
}

}  // namespace
