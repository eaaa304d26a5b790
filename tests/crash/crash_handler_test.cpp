// The crash handler and the log writer on the real platform: crafted
// exceptions handed straight to the handler, and real ones that reach it
// through a vectored handler of the test's own.
#include "crash/entry/crash_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/ignore_list_cases.h"
#include "crash/state/crash_state.h"
#include "fault_sites.h"
#include "test_support.h"

namespace {

// --- Real exceptions ---------------------------------------------------------

// What the forwarding handler saw of the exception under test.
struct Forwarding {
  DWORD Code;  // the code under test; other exceptions are forwarded but not kept
  volatile LONG Calls;
  LONG Result;
  CraftedException Seen;  // the record and context as the recorder received them
  volatile LONG Recovered;
};
Forwarding Forwarded;

constexpr DWORD kRecoveredValue = 0x5EC0DE55;

// First in the chain, as the module registers itself: hands every exception
// to the recorder and passes on what it answers.
LONG CALLBACK ForwardToRecorder(EXCEPTION_POINTERS* pointers) {
  const bool underTest = pointers->ExceptionRecord->ExceptionCode == Forwarded.Code;
  if (underTest) {
    Forwarded.Seen.Record = *pointers->ExceptionRecord;
    Forwarded.Seen.Context = *pointers->ContextRecord;
  }
  const LONG result = CrashHandlerCallback(pointers);
  if (underTest) {
    Forwarded.Result = result;
    InterlockedIncrement(&Forwarded.Calls);
  }
  return result;
}

// Last in the chain: only reached when the recorder let the exception go on.
// Resumes the test's own exceptions: a raised code returns from
// RaiseException, a fault at the known read steps over the instruction.
LONG CALLBACK RecoverTestExceptions(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode != Forwarded.Code) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *pointers->ContextRecord;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    if (InstructionPointer(context) != reinterpret_cast<uintptr_t>(FaultingReadInstruction)) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    SetInstructionPointer(context, InstructionPointer(context) + kFaultingReadLength);
    SetAccumulator(context, kRecoveredValue);
  }
  InterlockedIncrement(&Forwarded.Recovered);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Arms both handlers for exceptions of `code` while it lives.
class ScopedForwarding {
 public:
  explicit ScopedForwarding(DWORD code) {
    Forwarded = Forwarding{};
    Forwarded.Code = code;
    first_ = AddVectoredExceptionHandler(1, ForwardToRecorder);
    last_ = AddVectoredExceptionHandler(0, RecoverTestExceptions);
  }
  ~ScopedForwarding() {
    RemoveVectoredExceptionHandler(first_);
    RemoveVectoredExceptionHandler(last_);
  }
  ScopedForwarding(const ScopedForwarding&) = delete;
  ScopedForwarding& operator=(const ScopedForwarding&) = delete;

 private:
  void* first_;
  void* last_;
};

// The recorder answered once and the exception went on to the next handler.
void ExpectPassedOn() {
  EXPECT_EQ(Forwarded.Calls, 1);
  EXPECT_EQ(Forwarded.Result, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(Forwarded.Recovered, 1);
}

using CrashHandlerTest = CrashStateTest;

// --- Where the record goes ---------------------------------------------------

TEST_F(CrashHandlerTest, RecordsAreAppendedDirectlyAfterExistingBytes) {
  // No line end at the end: the record must follow the last byte, whatever it is.
  const std::string existing = "earlier content\r\nwithout a final line end";
  WriteFileBytes(LogPath(), existing);
  SetLogFile(LogPath());
  CraftedException first, second;
  FillCrafted(first, 0xC0000095, 1);
  FillCrafted(second, kTestCode, 2);

  EXPECT_EQ(CrashHandlerCallback(&first.Pointers), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(CrashHandlerCallback(&second.Pointers), EXCEPTION_CONTINUE_SEARCH);

  const std::string log = ReadFileBytes(LogPath());
  ASSERT_EQ(log.compare(0, existing.size(), existing), 0) << log;
  std::vector<std::string> records;
  ASSERT_TRUE(SplitRecords(log.substr(existing.size()), &records)) << log;
  ASSERT_EQ(records.size(), 2u) << log;
  const CraftedException* sent[] = {&first, &second};
  for (size_t i = 0; i < 2; ++i) {
    SYSTEMTIME time{};
    ASSERT_TRUE(ParseRecordHeader(records[i], &time, nullptr, nullptr));
    EXPECT_EQ(records[i], ExpectedRecord(time, GetCurrentProcessId(), GetCurrentThreadId(),
                                         sent[i]->Record, sent[i]->Context));
    EXPECT_TRUE(PathExists(InDir(DumpNameFor(records[i])))) << Narrow(DumpNameFor(records[i]));
  }
  EXPECT_EQ(DumpFiles(Dir).size(), 2u);
  EXPECT_TRUE(FileIsClosedEverywhere(LogPath()));
  ExpectStateReleased();
}

// --- Failures of the log writer ----------------------------------------------

enum class LogFailure {
  NoPath,
  PathNamesADirectory,
  PathInAMissingDirectory,
  FileHeldOpenForWriting,
  WriteFails,
};

struct LogFailureCase {
  const char* Name;
  LogFailure Kind;
};

class LogFailureTest : public CrashStateTest,
                       public ::testing::WithParamInterface<LogFailureCase> {};

// Whatever stops the log writer, no record appears, nothing hangs, the
// locks are free afterwards and the dump is still written.
TEST_P(LogFailureTest, WritesNoRecordReleasesTheLockAndTheDumpFollows) {
  std::wstring log;
  std::string before;
  HANDLE holder = INVALID_HANDLE_VALUE;
  switch (GetParam().Kind) {
    case LogFailure::NoPath:
      SetLogFile(L"");
      break;
    case LogFailure::PathNamesADirectory:
      log = InDir(L"log-directory");
      ASSERT_TRUE(CreateDirectoryW(log.c_str(), nullptr));
      SetLogFile(log);
      break;
    case LogFailure::PathInAMissingDirectory:
      log = InDir(L"missing\\crash.log");
      SetLogFile(log);
      break;
    case LogFailure::FileHeldOpenForWriting:
      log = LogPath();
      before = "held by another writer\r\n";
      WriteFileBytes(log, before);
      // The other handle shares writing too: it is the recorder's own
      // read-only share mode that must refuse the open.
      holder = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      SetLogFile(log);
      break;
    case LogFailure::WriteFails: {
      // Under Wine, Z: is the Unix root, and /dev/full opens but refuses
      // every write, as a full disk does.
      log = L"Z:\\dev\\full";
      const HANDLE probe = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no device that fails every write";
      CloseHandle(probe);
      SetLogFile(log);
      break;
    }
  }
  LONG result = -1;

  const bool finished = RunOnThread([&] {
    CraftedException crafted;
    FillCrafted(crafted, EXCEPTION_ACCESS_VIOLATION);
    result = CrashHandlerCallback(&crafted.Pointers);
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  ASSERT_TRUE(finished) << "the handler hangs";

  EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);
  switch (GetParam().Kind) {
    case LogFailure::NoPath:
      break;
    case LogFailure::PathNamesADirectory:
      EXPECT_TRUE(GetFileAttributesW(log.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
      EXPECT_TRUE(ListDirectory(log).empty());
      break;
    case LogFailure::PathInAMissingDirectory:
      EXPECT_FALSE(PathExists(InDir(L"missing")));
      break;
    case LogFailure::FileHeldOpenForWriting:
      EXPECT_EQ(ReadFileBytes(log), before);
      break;
    case LogFailure::WriteFails:
      break;
  }
  // Nothing but the dump (and what the case put there) in the directory.
  ExpectOneDumpWithCode(Dir, EXCEPTION_ACCESS_VIOLATION);
  const size_t arranged = GetParam().Kind == LogFailure::PathNamesADirectory ||
                                  GetParam().Kind == LogFailure::FileHeldOpenForWriting
                              ? 1
                              : 0;
  EXPECT_EQ(ListDirectory(Dir).size(), arranged + 1);
  ExpectStateReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFailureTest,
    ::testing::Values(LogFailureCase{"NoPath", LogFailure::NoPath},
                      LogFailureCase{"PathNamesADirectory", LogFailure::PathNamesADirectory},
                      LogFailureCase{"PathInAMissingDirectory",
                                     LogFailure::PathInAMissingDirectory},
                      LogFailureCase{"FileHeldOpenForWriting", LogFailure::FileHeldOpenForWriting},
                      LogFailureCase{"WriteFails", LogFailure::WriteFails}),
    [](const ::testing::TestParamInfo<LogFailureCase>& param) { return param.param.Name; });

// --- Which exceptions are recorded ---------------------------------------------

class IgnoredCodeTest : public CrashStateTest, public ::testing::WithParamInterface<uint32_t> {};

// An ignored code returns at once: with every lock held elsewhere it still
// returns, and it leaves no file behind.
TEST_P(IgnoredCodeTest, TouchesNothing) {
  SetLogFile(LogPath());
  CraftedException crafted;
  FillCrafted(crafted, GetParam());
  LONG result = -1;
  bool finished = false;
  std::unique_ptr<TestThread> call;
  {
    LockHolder locks({&TheCrashState.LogLock, &TheCrashState.DumpLock});
    call = std::make_unique<TestThread>([&] { result = CrashHandlerCallback(&crafted.Pointers); });
    finished = call->Finished(15000);
  }
  call.reset();
  ASSERT_TRUE(finished) << "an ignored code waited for a lock";
  EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);
  EXPECT_TRUE(ListDirectory(Dir).empty());
  ExpectStateReleased();
}

INSTANTIATE_TEST_SUITE_P(Codes, IgnoredCodeTest, ::testing::ValuesIn(UnderWineCodes(kIgnored)));

class RecordedCodeTest : public CrashStateTest, public ::testing::WithParamInterface<uint32_t> {};

// The neighbours of the ignored codes are recorded, with the code in the
// record and in the dump name; the missing log is created, the record at its
// very start.
TEST_P(RecordedCodeTest, WritesOneRecordAndOneDump) {
  SetLogFile(LogPath());
  ASSERT_FALSE(PathExists(LogPath()));
  CraftedException crafted;
  FillCrafted(crafted, GetParam());

  EXPECT_EQ(CrashHandlerCallback(&crafted.Pointers), EXCEPTION_CONTINUE_SEARCH);

  ExpectSingleReport(LogPath(), "", crafted, GetCurrentThreadId(), Dir);
  ExpectStateReleased();
}

INSTANTIATE_TEST_SUITE_P(Codes, RecordedCodeTest, ::testing::ValuesIn(UnderWineCodes(kRecorded)));

// --- The report guard and the clock --------------------------------------------

// The handler reads the clock before any writer runs and hands the one value
// to both: here the log writer waits 50 ms for LogLock, yet the record and
// the dump name carry the same time, taken before the wait.
TEST_F(CrashHandlerTest, TimeIsReadOnceBeforeTheWritersAndHandedToBoth) {
  SetLogFile(LogPath());
  CraftedException report;
  bool sawReport = false;
  LONG result = -1;
  SYSTEMTIME released{};
  DWORD reportThread = 0;
  bool finished = false;
  std::unique_ptr<TestThread> call;
  {
    LockHolder log({&TheCrashState.LogLock}, [&] {
      // The guard is taken after the clock is read; the report now waits for LogLock.
      for (int i = 0; i < 20000 && TheCrashState.ReportingThread == 0; ++i) Sleep(1);
      sawReport = TheCrashState.ReportingThread != 0;
      Sleep(50);
      released = Now();
    });
    call = std::make_unique<TestThread>([&] {
      FillCrafted(report, kTestCode);
      result = CrashHandlerCallback(&report.Pointers);
    });
    reportThread = call->Id();
    finished = call->Finished(60000);
  }
  call.reset();
  ASSERT_TRUE(finished) << "the handler hangs";
  ASSERT_TRUE(sawReport);
  EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);

  ExpectSingleReport(LogPath(), "", report, reportThread, Dir);
  SYSTEMTIME time{};
  ASSERT_TRUE(ParseRecordHeader(ReadFileBytes(LogPath()), &time, nullptr, nullptr));
  EXPECT_LT(TimeMilliseconds(time), TimeMilliseconds(released))
      << "the time was read after the writer waited";
  ExpectStateReleased();
}

// --- Real exceptions -------------------------------------------------------------

TEST_F(CrashHandlerTest, RaisedExceptionIsRecordedAndGoesOn) {
  SetLogFile(LogPath());
  ScopedForwarding forwarding(kTestCode);

  RaiseException(kTestCode, 0, 0, nullptr);

  ExpectPassedOn();
  ExpectSingleReport(LogPath(), "", Forwarded.Seen, GetCurrentThreadId(), Dir);
  ExpectStateReleased();
}

TEST_F(CrashHandlerTest, AccessViolationIsRecordedAtTheFaultingInstruction) {
  SetLogFile(LogPath());
  ScopedForwarding forwarding(EXCEPTION_ACCESS_VIOLATION);

  EXPECT_EQ(FaultingRead(reinterpret_cast<const void*>(0x10)), kRecoveredValue);

  ExpectPassedOn();
  const auto site = reinterpret_cast<uintptr_t>(FaultingReadInstruction);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Forwarded.Seen.Record.ExceptionAddress), site);
  EXPECT_EQ(InstructionPointer(Forwarded.Seen.Context), site);
  EXPECT_EQ(Accumulator(Forwarded.Seen.Context), 0x10u);
  ExpectSingleReport(LogPath(), "", Forwarded.Seen, GetCurrentThreadId(), Dir);
  ExpectStateReleased();
}

// The ids are read on the faulting thread.
TEST_F(CrashHandlerTest, ExceptionOnAnotherThreadCarriesThatThreadsId) {
  SetLogFile(LogPath());
  ScopedForwarding forwarding(kTestCode);
  DWORD faultingThread = 0;

  ASSERT_TRUE(
      RunOnThread([] { RaiseException(kTestCode, 0, 0, nullptr); }, 60000, &faultingThread));

  ASSERT_NE(faultingThread, GetCurrentThreadId());
  ExpectPassedOn();
  ExpectSingleReport(LogPath(), "", Forwarded.Seen, faultingThread, Dir);
  ExpectStateReleased();
}

TEST_F(CrashHandlerTest, RaisedIgnoredCodesTouchNothing) {
  SetLogFile(LogPath());
  // (Wine consumes a raised thread-naming code 0x406D1388 itself, so it
  // is left to the crafted table.)
  for (DWORD code : {DWORD{0xE06D7363}, DWORD{0xE0434352}, DWORD{0xC0000094}}) {
    SCOPED_TRACE(code);
    ScopedForwarding forwarding(code);
    RaiseException(code, 0, 0, nullptr);
    ExpectPassedOn();
  }
  EXPECT_TRUE(ListDirectory(Dir).empty());
  ExpectStateReleased();
}

}  // namespace
