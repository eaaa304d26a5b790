// Shared pieces of the Windows test programs: a fixture that sets up the
// recorder's state the way attach does, scratch directories, file helpers, an
// independent formatter for the expected crash record, and the parsing of
// crash records and dump file names.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/context_access.h"
#include "common/test_files.h"
#include "crash/state/crash_state.h"
#include "crash/writers/crash_report.h"

// The Windows calls take wchar_t, the recorder's state char16_t; on this
// platform they are the same 16-bit units.
inline const char16_t* AsU16(const std::wstring& text) {
  return reinterpret_cast<const char16_t*>(text.c_str());
}
inline std::wstring FromU16(const char16_t* text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text));
}
std::string Narrow(const std::wstring& text);  // ASCII only, for messages

// --- Files and directories ------------------------------------------------

bool PathExists(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Names (not paths) in `directory`, without "." and "..".
std::vector<std::wstring> ListDirectory(const std::wstring& directory);
void RemoveTree(const std::wstring& path);
// True when nobody holds the file open any more: an open that shares
// nothing succeeds.
bool FileIsClosedEverywhere(const std::wstring& path);

// --- Threads ---------------------------------------------------------------

// Runs `work` on a new Win32 thread from construction on. Finished() waits
// for it with a timeout, for hang detection. The destructor waits for it
// once more, so that a thread that ends late (after the test has let go of
// the locks it waited for) never outlives the variables it uses.
class TestThread {
 public:
  explicit TestThread(std::function<void()> work);
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  bool Finished(DWORD timeoutMs = 60000);
  DWORD Id() const { return id_; }

 private:
  static DWORD WINAPI Run(void* self);
  std::function<void()> work_;
  HANDLE thread_;
  DWORD id_;
};

// Runs `work` on a new Win32 thread and waits for it; false when it has not
// finished within `timeoutMs` (a hang).
bool RunOnThread(const std::function<void()>& work, DWORD timeoutMs = 60000,
                 DWORD* threadId = nullptr);
// True when a thread other than the caller can take `lock` right now.
bool LockIsFreeForOtherThreads(CRITICAL_SECTION& lock);

// Holds `locks` on a thread of its own from construction on. With
// `whileHolding` the thread runs it and then lets go; without, it lets go
// when the holder is destroyed. The destructor waits for the thread.
class LockHolder {
 public:
  explicit LockHolder(std::vector<CRITICAL_SECTION*> locks,
                      std::function<void()> whileHolding = nullptr);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  static DWORD WINAPI Run(void* self);
  std::vector<CRITICAL_SECTION*> locks_;
  std::function<void()> whileHolding_;
  HANDLE held_;
  HANDLE release_;
  HANDLE thread_;
};

// Makes `directory` the current directory until destroyed.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& directory);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  wchar_t previous_[MAX_PATH];
};

// --- Crash records and dump names -------------------------------------------

// A recorded exception code that no runtime raises on its own.
constexpr DWORD kTestCode = 0xE0A71001;

// An exception with every register distinct, so that a swapped field shows.
struct CraftedException {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  EXCEPTION_POINTERS Pointers;
};
void FillCrafted(CraftedException& crafted, DWORD code, uint32_t seed = 0);

// The report of `crafted` at `time`, as the handler would make it on this
// thread: first chance, a dump wanted, room for it.
CrashReport ReportOf(CraftedException& crafted, const CrashTime& time);

// The record as the independent reference formatter prints it.
std::string ExpectedRecord(const SYSTEMTIME& time, DWORD processId, DWORD threadId,
                           const EXCEPTION_RECORD& record, const CONTEXT& context);

// The records of a log (five lines each on x86, ten on x64), in order; false when the text does not
// split into whole records.
bool SplitRecords(const std::string& log, std::vector<std::string>* records);
// Time, process id and code from the first two lines of a record.
bool ParseRecordHeader(const std::string& record, SYSTEMTIME* time, uint32_t* processId,
                       uint32_t* code);
// The 17 digits of a time as the dump name prints them.
std::string TimeDigits(const SYSTEMTIME& time);
// Milliseconds on a common scale, to order two times.
int64_t TimeMilliseconds(const SYSTEMTIME& time);
SYSTEMTIME Now();

// "<exe name>-": the prefix every dump name of this program carries.
std::wstring ExpectedPrefix();
// The dump name, built by hand, that belongs with `record`: same time,
// process id and code.
std::wstring DumpNameFor(const std::string& record);
// The names of the minidump-*.dmp files in a directory.
std::vector<std::wstring> DumpFiles(const std::wstring& directory);

// --- The fixture -------------------------------------------------------------

// Each test gets the recorder's state as attach leaves it (locks, prefix, no
// log, dump type 0) with dumps going to a scratch directory of its own, which
// is removed afterwards.
class CrashStateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points LogFilePath / DumpDirectory at a static copy of `path`; an empty
  // path stores null.
  void SetLogFile(const std::wstring& path);
  void SetDumpDirectory(const std::wstring& path);

  std::wstring InDir(const std::wstring& name) const { return Dir + L"\\" + name; }
  std::wstring LogPath() const { return InDir(L"crash.log"); }

  // The one record of the log, checked byte for byte against the
  // independent formatter, and the one dump of the dump directory, whose
  // name carries the record's time, process id and code.
  void ExpectSingleReport(const std::wstring& log, const std::string& existing,
                          const CraftedException& crafted, DWORD threadId,
                          const std::wstring& dumpDirectory);

  // Exactly one dump lies in `directory`, named with this program's prefix,
  // this process and `code`.
  void ExpectOneDumpWithCode(const std::wstring& directory, DWORD code);

  // All three locks can be taken by another thread and no report is open.
  void ExpectStateReleased();

  // The report settings as the setters would leave them (without the
  // unhandled filter, which these programs never install), and back to the
  // defaults with nothing remembered.
  void SetReportSettings(uint32_t policy, uint32_t format, uint32_t perProcess, uint32_t perSite);
  void ResetReportSettings();

  std::wstring Dir;
  SYSTEMTIME Started;  // every report of the test is timed at or after this
};
