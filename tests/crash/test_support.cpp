/*
 * Builds crafted exceptions, runs work on helper threads and checks the log record and dump file
 * that a report leaves behind. The fixture writes straight into the global TheCrashState before
 * each test and clears its settings afterwards, so tests in one process have to run one after
 * another. Checking goes from log text to dump name: the record's header is parsed, and its time
 * then feeds both the reference record and the expected file name. The thread helpers put a time
 * limit on their waits, so that a hang shows up as a failed expectation.
 */
#include "test_support.h"

#include <cstdio>
#include <cstring>

#include "common/context_access.h"
#include "crash/state/process_name_prefix_setup.h"
#include "crash/writers/crash_dump.h"

// Each unit of 128 or more becomes one '?', so the result has as many characters as the input has
// units.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// --- Files and directories ------------------------------------------------

bool PathExists(const std::wstring& path) {
  // True for a directory as well as for a file.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replaces the whole content, because CREATE_ALWAYS empties an existing file first. A failed
// ASSERT returns from this function only; the caller carries on unless it checks for the failure.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
  CloseHandle(file);
}

// A directory that cannot be searched gives an empty list, the same as an empty one. The search is
// closed before returning, so that RemoveTree can delete the directory it has just listed.
std::vector<std::wstring> ListDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // SetUp relies on this early return: its scratch directory normally does not exist yet.
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // RemoveDirectoryW takes only an empty directory, so the children go first.
    for (const std::wstring& name : ListDirectory(path)) RemoveTree(path + L"\\" + name);
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses a read-only file, so the attribute is cleared beforehand.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

bool FileIsClosedEverywhere(const std::wstring& path) {
  // OPEN_EXISTING creates nothing, so a missing file gives false, just like one that is still
  // open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// --- Threads ---------------------------------------------------------------

TestThread::TestThread(std::function<void()> work) : work_(std::move(work)), id_(0) {
  // The new thread can enter Run before CreateThread returns. The initializer list has filled
  // work_ by then, but thread_ may not be set yet, so Run must not depend on it.
  thread_ = CreateThread(nullptr, 0, Run, this, 0, &id_);
  EXPECT_NE(thread_, nullptr);
}

TestThread::~TestThread() {
  if (thread_ == nullptr) return;
  EXPECT_EQ(WaitForSingleObject(thread_, 120000), WAIT_OBJECT_0) << "a test thread never ended";
  CloseHandle(thread_);
}

// An ended thread's handle stays signaled, so this can be called again after a timeout or a
// success, and the destructor's own wait then returns at once.
bool TestThread::Finished(DWORD timeoutMs) {
  return thread_ != nullptr && WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
}

DWORD WINAPI TestThread::Run(void* self) {
  static_cast<TestThread*>(self)->work_();
  return 0;
}

// On a timeout the result is already false, but the TestThread destructor still waits up to 120
// seconds more before the caller gets it. The id is stored while `work` may already be running, so
// `work` must not read it.
bool RunOnThread(const std::function<void()>& work, DWORD timeoutMs, DWORD* threadId) {
  TestThread thread(work);
  if (threadId != nullptr) *threadId = thread.Id();
  return thread.Finished(timeoutMs);
}

// A critical section lets its owner enter again, so a try on the calling thread would succeed even
// while that thread holds the lock. Hence the try on a new thread.
bool LockIsFreeForOtherThreads(CRITICAL_SECTION& lock) {
  bool taken = false;
  const bool finished = RunOnThread([&] {
    taken = TryEnterCriticalSection(&lock) != 0;
    if (taken) LeaveCriticalSection(&lock);
  });
  return finished && taken;
}

LockHolder::LockHolder(std::vector<CRITICAL_SECTION*> locks, std::function<void()> whileHolding)
    : locks_(std::move(locks)), whileHolding_(std::move(whileHolding)) {
  // Both events are manual-reset and exist before the thread starts: a signal sent before the
  // other side waits is kept, and Run never sees an unset handle.
  held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  EXPECT_NE(thread_, nullptr);
  // Once this wait succeeds, the constructor's caller can count on all the locks being taken. With
  // `whileHolding`, that function may already be running, or even be done, when the constructor
  // returns.
  EXPECT_EQ(WaitForSingleObject(held_, 60000), WAIT_OBJECT_0) << "the holder never took the locks";
}

// The release event matters only without `whileHolding`; otherwise this simply waits for that
// function to return. The handles are closed after the wait because the thread uses them.
LockHolder::~LockHolder() {
  SetEvent(release_);
  EXPECT_EQ(WaitForSingleObject(thread_, 60000), WAIT_OBJECT_0) << "the holder never let go";
  CloseHandle(thread_);
  CloseHandle(release_);
  CloseHandle(held_);
}

DWORD WINAPI LockHolder::Run(void* self) {
  auto* holder = static_cast<LockHolder*>(self);
  // Locks are taken in the order of the list, so a caller that passes several should follow the
  // order used elsewhere, or two threads can block each other.
  for (CRITICAL_SECTION* lock : holder->locks_) EnterCriticalSection(lock);
  SetEvent(holder->held_);
  if (holder->whileHolding_) {
    holder->whileHolding_();
  } else {
    WaitForSingleObject(holder->release_, 120000);
  }
  for (CRITICAL_SECTION* lock : holder->locks_) LeaveCriticalSection(lock);
  return 0;
}

// The current directory belongs to the whole process, so other threads see the change too.
ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& directory) {
  GetCurrentDirectoryW(MAX_PATH, previous_);
  EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str()));
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(previous_); }

// --- Crash records and dump names -------------------------------------------

void FillCrafted(CraftedException& crafted, DWORD code, uint32_t seed) {
  // Record fields not set below, such as NumberParameters, stay zero.
  std::memset(&crafted, 0, sizeof crafted);
  crafted.Record.ExceptionCode = code;
  crafted.Record.ExceptionAddress = reinterpret_cast<void*>(uintptr_t{0x7731A5C4u} + seed);
  // A stack pointer into this thread's stack, as every real one is: the dump
  // call copies the stack from there on.
  volatile char onTheStack = 0;
  // With seed 9 the exception address is 0x7731A5CD and the stack pointer lies 0x49 (73) bytes
  // below the local variable, so two seeds give different records.
  FillCraftedRegisters(crafted.Context, seed,
                       reinterpret_cast<uintptr_t>(&onTheStack) - 0x40 - seed);
  // These pointers lead into `crafted` itself, so it must stay in place, uncopied, until the
  // handler is done with it.
  crafted.Pointers.ExceptionRecord = &crafted.Record;
  crafted.Pointers.ContextRecord = &crafted.Context;
}

// Process and thread ids are read here, so call this on the thread that the report should name.
// The result points into `crafted`, which has to outlive it.
CrashReport ReportOf(CraftedException& crafted, const CrashTime& time) {
  return CrashReport{.Pointers = &crafted.Pointers,
                     .Time = time,
                     .SystemTime = 0,
                     .ProcessId = GetCurrentProcessId(),
                     .ThreadId = GetCurrentThreadId(),
                     .Origin = ReportOrigin::FirstChance,
                     .DumpFits = true,
                     .DumpWanted = true,
                     .Details = nullptr,
                     .Detailed = false};
}

std::string ExpectedRecord(const SYSTEMTIME& t, DWORD processId, DWORD threadId,
                           const EXCEPTION_RECORD& record, const CONTEXT& c) {
  return ReferenceRecordOf(t, processId, threadId, record, c);
}

// An empty log is valid and gives no records. On false, `records` still holds the whole records
// found before the break.
bool SplitRecords(const std::string& log, std::vector<std::string>* records) {
  records->clear();
  size_t position = 0;
  while (position < log.size()) {
    size_t end = position;
    // Steps over one line ending per record line. With five lines, the fifth CRLF ends the record,
    // and it is kept in the stored text.
    for (int line = 0; line < RecordLineCount(); ++line) {
      end = log.find("\r\n", end);
      if (end == std::string::npos) return false;
      end += 2;
    }
    records->push_back(log.substr(position, end - position));
    position = end;
  }
  return true;
}

bool ParseRecordHeader(const std::string& record, SYSTEMTIME* time, uint32_t* processId,
                       uint32_t* code) {
  SYSTEMTIME t{};
  unsigned pid = 0, tid = 0, tidHex = 0, value = 0;
  unsigned long long address = 0;  // 8 digits on x86, 16 on x64
  int used = 0;
  // Twelve values are converted: seven for the time, then pid, tid, tid in hex, address and code.
  // %n is not counted in the result; it only sets `used` once the code has been read.
  if (std::sscanf(record.c_str(),
                  "%4hu-%2hu-%2hu %2hu:%2hu:%2hu.%3hu\r\n    pid=%u  tid=%u(%x)  addr=%16llx  "
                  "code=%8x%n",
                  &t.wYear, &t.wMonth, &t.wDay, &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds,
                  &pid, &tid, &tidHex, &address, &value, &used) != 12 ||
      used == 0) {
    return false;
  }
  if (time != nullptr) *time = t;
  if (processId != nullptr) *processId = pid;
  if (code != nullptr) *code = value;
  return true;
}

// Zero padding fixes the width at 4+2+2+2+2+2+3 = 17 digits: 5 March 2024, 07:08:09.045 becomes
// 20240305070809045.
std::string TimeDigits(const SYSTEMTIME& t) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%03d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return digits;
}

int64_t TimeMilliseconds(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) return -1;
  // A FILETIME counts units of 100 nanoseconds, so 10000 of them make one millisecond.
  return ((static_cast<int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000;
}

// Local time, the scale on which ExpectSingleReport compares a record's time with the test's start
// and end.
SYSTEMTIME Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

std::wstring ExpectedPrefix() { return std::wstring(ORVANTHEL_TEST_EXE_NAME) + L"-"; }

std::wstring DumpNameFor(const std::string& record) {
  SYSTEMTIME time{};
  uint32_t processId = 0, code = 0;
  if (!ParseRecordHeader(record, &time, &processId, &code)) return L"<unparsable record>";
  char tail[64];
  // Process 4321 with code 0xC0000005 gives the tail "-4321-0xC0000005.dmp"; the time digits go in
  // front of it.
  std::snprintf(tail, sizeof tail, "-%u-0x%08X.dmp", static_cast<unsigned>(processId),
                static_cast<unsigned>(code));
  std::wstring name = L"minidump-" + ExpectedPrefix();
  for (char c : TimeDigits(time) + tail) name += static_cast<wchar_t>(c);
  return name;
}

std::vector<std::wstring> DumpFiles(const std::wstring& directory) {
  std::vector<std::wstring> dumps;
  for (const std::wstring& name : ListDirectory(directory)) {
    // rfind with position 0 tests only the start of the name, so it works as a prefix check.
    if (name.rfind(L"minidump-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, L".dmp") == 0) {
      dumps.push_back(name);
    }
  }
  return dumps;
}

// --- The fixture -------------------------------------------------------------

namespace {

// Static copies, as the module's setters would hold them on the heap.
char16_t LogPathCopy[MAX_PATH];
// The log path and the dump directory have separate buffers, so both can be set at once. A second
// call for the same setting overwrites the text in place, so change it only while no report is
// using it.
char16_t DumpDirectoryCopy[MAX_PATH];
// Counts up over the whole process, which gives each test its own directory name.
int ScratchCounter = 0;

char16_t* StoreCopy(char16_t (&copy)[MAX_PATH], const std::wstring& path) {
  if (path.empty() || path.size() >= MAX_PATH) return nullptr;
  // The bound includes size(), so the terminating null is copied too. The longest accepted path
  // has MAX_PATH - 1 = 259 units, which leaves room for it.
  for (size_t i = 0; i <= path.size(); ++i) copy[i] = static_cast<char16_t>(path.c_str()[i]);
  return copy;
}

}  // namespace

void CrashStateTest::SetUp() {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  Dir = std::wstring(temp) + L"orvanthel-crash-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(++ScratchCounter);
  // Clears what an earlier process with the same id may have left under this name.
  RemoveTree(Dir);
  // Taken before the test can make a report, so that it is a lower bound for every record's time.
  Started = Now();
  ASSERT_TRUE(CreateDirectoryW(Dir.c_str(), nullptr)) << Narrow(Dir);

  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
  ASSERT_NE(TheCrashState.ProcessNamePrefix, nullptr);
  TheCrashState.ReportingThread = 0;
  TheCrashState.MiniDumpType = 0;
  ResetReportSettings();
  SetLogFile(L"");
  SetDumpDirectory(Dir);
}

void CrashStateTest::TearDown() {
  // Threads that use these locks must have ended by now. Helpers that are local to a test body
  // have, because their destructors wait before TearDown runs.
  DeleteCrashStateLocks();
  // SetUp computes the prefix anew for each test, so it is released here. The two paths point at
  // static buffers and are only set to null.
  ReleaseMemory(TheCrashState.ProcessNamePrefix);
  TheCrashState.ProcessNamePrefix = nullptr;
  TheCrashState.LogFilePath = nullptr;
  TheCrashState.DumpDirectory = nullptr;
  TheCrashState.ReportingThread = 0;
  TheCrashState.MiniDumpType = 0;
  ResetReportSettings();
  RemoveTree(Dir);
}

// Also forgets the dump count, the sites and the recorded exceptions, so one test's reports do not
// count against the next one's limits. WaitsStarted and ReportsEnded are not touched, which is why
// tests compare them with a value read beforehand.
void CrashStateTest::ResetReportSettings() {
  TheCrashState.DumpPolicy = 0;
  TheCrashState.DumpLimitPerProcess = 0;
  TheCrashState.DumpLimitPerSite = 0;
  TheCrashState.RecordFormat = 0;
  TheCrashState.OptIns = 0;
  TheCrashState.DumpsCounted = 0;
  TheCrashState.Sites = SiteTable{};
  TheCrashState.Recorded = RecordedExceptions{};
}

void CrashStateTest::SetReportSettings(uint32_t policy, uint32_t format, uint32_t perProcess,
                                       uint32_t perSite) {
  TheCrashState.DumpPolicy = static_cast<LONG>(policy);
  TheCrashState.RecordFormat = static_cast<LONG>(format);
  TheCrashState.DumpLimitPerProcess = static_cast<LONG>(perProcess);
  TheCrashState.DumpLimitPerSite = static_cast<LONG>(perSite);
  // One nonzero setting is enough: (0, 0, 0, 3) gives 1, and four zeros give 0, as after a reset.
  TheCrashState.OptIns = (policy | format | perProcess | perSite) != 0 ? 1 : 0;
}

void CrashStateTest::SetLogFile(const std::wstring& path) {
  TheCrashState.LogFilePath = StoreCopy(LogPathCopy, path);
}

void CrashStateTest::SetDumpDirectory(const std::wstring& path) {
  TheCrashState.DumpDirectory = StoreCopy(DumpDirectoryCopy, path);
}

void CrashStateTest::ExpectSingleReport(const std::wstring& log, const std::string& existing,
                                        const CraftedException& crafted, DWORD threadId,
                                        const std::wstring& dumpDirectory) {
  bool exists = false;
  const std::string content = ReadFileBytes(log, &exists);
  ASSERT_TRUE(exists) << "no log at " << Narrow(log);
  // A log shorter than `existing` fails here too, so the substr below never starts past the end.
  ASSERT_EQ(content.compare(0, existing.size(), existing), 0) << "earlier bytes changed";
  const std::string record = content.substr(existing.size());
  SYSTEMTIME time{};
  ASSERT_TRUE(ParseRecordHeader(record, &time, nullptr, nullptr)) << record;
  // A time that cannot be converted counts as -1 and fails this check.
  EXPECT_LE(TimeMilliseconds(Started), TimeMilliseconds(time));
  EXPECT_LE(TimeMilliseconds(time), TimeMilliseconds(Now()));
  // `record` is everything after the earlier bytes, so a second record or a stray byte at the end
  // also fails here. The time comes from the record itself, since the test cannot know it exactly;
  // the two checks above bound it.
  EXPECT_EQ(record,
            ExpectedRecord(time, GetCurrentProcessId(), threadId, crafted.Record, crafted.Context));
  EXPECT_TRUE(FileIsClosedEverywhere(log)) << "the log is still open";

  const std::vector<std::wstring> dumps = DumpFiles(dumpDirectory);
  // ASSERT rather than EXPECT, because dumps[0] is read next.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(Narrow(dumps[0]), Narrow(DumpNameFor(record)));
  EXPECT_TRUE(FileIsClosedEverywhere(dumpDirectory + L"\\" + dumps[0])) << "the dump is still open";
  // "MDMP" is the signature at the start of every minidump file.
  EXPECT_EQ(ReadFileBytes(dumpDirectory + L"\\" + dumps[0]).substr(0, 4), "MDMP");
}

void CrashStateTest::ExpectOneDumpWithCode(const std::wstring& directory, DWORD code) {
  const std::vector<std::wstring> dumps = DumpFiles(directory);
  ASSERT_EQ(dumps.size(), 1u) << "in " << Narrow(directory);
  const std::wstring head = L"minidump-" + ExpectedPrefix();
  char text[64];
  std::snprintf(text, sizeof text, "-%u-0x%08X.dmp", static_cast<unsigned>(GetCurrentProcessId()),
                static_cast<unsigned>(code));
  const std::wstring tail(text, text + std::strlen(text));
  const std::wstring& name = dumps[0];
  // The 17 is the number of time digits between head and tail. With the length settled, the substr
  // and the digit loop below stay inside the name.
  ASSERT_EQ(name.size(), head.size() + 17 + tail.size()) << Narrow(name);
  EXPECT_EQ(name.rfind(head, 0), 0u) << Narrow(name);
  EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << Narrow(name);
  for (size_t i = head.size(); i < head.size() + 17; ++i) {
    EXPECT_TRUE(name[i] >= L'0' && name[i] <= L'9') << Narrow(name);
  }
  EXPECT_TRUE(FileIsClosedEverywhere(directory + L"\\" + name));
}

// Call it after the report has finished and its waiters have returned. The locks are tried from
// new threads, so one still held by the test's own thread is noticed as well.
void CrashStateTest::ExpectStateReleased() {
  EXPECT_TRUE(LockIsFreeForOtherThreads(TheCrashState.LogLock)) << "LogLock still held";
  EXPECT_TRUE(LockIsFreeForOtherThreads(TheCrashState.DumpLock)) << "DumpLock still held";
  EXPECT_EQ(TheCrashState.ReportingThread, 0) << "the report guard is still taken";
  EXPECT_EQ(TheCrashState.ReportWaiters, 0) << "a thread is still counted as waiting";
}
