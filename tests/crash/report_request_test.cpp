// What the crash logic does for the report settings where only a program
// linked with it can hold it in place: a report on request that meets a
// report in progress (held in its log writer by keeping LogLock), or is
// asked for during its own thread's report; the module of an address found
// while another thread holds the loader lock and the process heap's lock;
// and the notes of exceptions that passed unrecorded.
#include <gtest/gtest.h>

#include <memory>

#include "crash/entry/crash_handler.h"
#include "crash/entry/report_on_request.h"
#include "crash/pure/record_details.h"
#include "crash/report/module_lookup.h"
#include "crash/report/unrecorded_passes.h"
#include "crash/state/crash_state.h"
#include "test_support.h"

namespace {

using ReportRequestTest = CrashStateTest;

template <typename Condition>
bool Await(Condition done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    Sleep(1);
  }
  return done();
}

TEST_F(ReportRequestTest, WaitsForAnotherThreadsReportThenWritesItsOwn) {
  SetLogFile(LogPath());
  CraftedException held;
  FillCrafted(held, kTestCode);
  auto log = std::make_unique<LockHolder>(std::vector<CRITICAL_SECTION*>{&TheCrashState.LogLock});
  TestThread reporter([&] { CrashHandlerCallback(&held.Pointers); });
  ASSERT_TRUE(Await([&] { return TheCrashState.ReportingThread == LONG(reporter.Id()); }));
  const LONG waits = TheCrashState.WaitsStarted;

  volatile LONG returned = 0;
  int result = -1;
  TestThread asking([&] {
    result = WriteReportOnRequest(0xE0A71100);
    returned = 1;
  });
  ASSERT_TRUE(Await([&] { return TheCrashState.WaitsStarted == waits + 1; }))
      << "the request never waited";
  EXPECT_EQ(returned, 0) << "the request went on during the report";
  log.reset();
  ASSERT_TRUE(reporter.Finished() && asking.Finished()) << "a hang";
  EXPECT_EQ(result, 1);

  std::vector<std::string> records;
  ASSERT_TRUE(SplitRecords(ReadFileBytes(LogPath()), &records));
  ASSERT_EQ(records.size(), 2u);
  uint32_t code = 0;
  ASSERT_TRUE(ParseRecordHeader(records[0], nullptr, nullptr, &code));
  EXPECT_EQ(code, kTestCode) << "the held report's record comes first";
  ASSERT_TRUE(ParseRecordHeader(records[1], nullptr, nullptr, &code));
  EXPECT_EQ(code, 0xE0A71100u);
  for (const std::string& record : records) {
    EXPECT_TRUE(PathExists(InDir(DumpNameFor(record)))) << Narrow(DumpNameFor(record));
  }
  ExpectStateReleased();
}

TEST_F(ReportRequestTest, DuringTheThreadsOwnReportReturnsAtOnce) {
  SetLogFile(LogPath());
  const LONG waits = TheCrashState.WaitsStarted;
  int result = -1;
  ASSERT_TRUE(RunOnThread([&] {
    TheCrashState.ReportingThread = static_cast<LONG>(GetCurrentThreadId());
    result = WriteReportOnRequest(0xE0A71101);
    TheCrashState.ReportingThread = 0;
  }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TheCrashState.WaitsStarted, waits) << "it waited for itself";
  EXPECT_TRUE(ListDirectory(Dir).empty());
  ExpectStateReleased();
}

// --- The module of an address ---------------------------------------------------

using LockLoaderLock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderLock = LONG(NTAPI*)(ULONG, ULONG_PTR);

struct ModuleCase {
  const char* Name;
  const void* Address;
  HMODULE Expected;  // null: in no module
};

DWORD WINAPI Leaf(void*) { return 0; }

TEST(ModuleLookup, FindsTheModuleWhileTheLoaderLockAndTheHeapAreHeld) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  volatile char onTheStack = 0;
  void* const heapBlock = HeapAlloc(GetProcessHeap(), 0, 64);
  const ModuleCase cases[] = {
      {"this program", reinterpret_cast<const void*>(&Leaf), self},
      {"kernel32", reinterpret_cast<const void*>(GetProcAddress(kernel32, "GetTickCount")),
       kernel32},
      {"the stack", const_cast<const char*>(&onTheStack), nullptr},
      {"the heap", heapBlock, nullptr},
      {"address 0x10", reinterpret_cast<const void*>(uintptr_t{0x10}), nullptr},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  ModuleOfAddress found[kCases] = {};
  // A name lasts until the next lookup: each is kept here as it comes, in
  // fixed storage (the heap is locked meanwhile).
  char names[kCases][kModuleNameCapacity] = {};

  // The looking thread starts before the locks are taken (a thread cannot
  // start while another holds the loader lock), then waits.
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG ready = 0;
  volatile LONG done = 0;
  TestThread looking([&] {
    ready = 1;
    WaitForSingleObject(go, INFINITE);
    for (size_t i = 0; i < kCases; ++i) {
      found[i] = LookUpModule(cases[i].Address, true);
      for (size_t at = 0; found[i].Name != nullptr && at + 1 < kModuleNameCapacity; ++at) {
        names[i][at] = found[i].Name[at];
        if (names[i][at] == '\0') break;
      }
      done = static_cast<LONG>(i + 1);
    }
  });
  ASSERT_TRUE(Await([&] { return ready != 0; }));
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto lock = reinterpret_cast<LockLoaderLock>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  const auto unlock = reinterpret_cast<UnlockLoaderLock>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  ASSERT_TRUE(lock != nullptr && unlock != nullptr);
  ULONG_PTR cookie = 0;
  lock(0, nullptr, &cookie);
  HeapLock(GetProcessHeap());
  SetEvent(go);
  // The thread cannot end while the loader lock is held: its last lookup is
  // the sign.
  bool finished = false;
  for (int i = 0; i < 20000 && !finished; ++i) {
    finished = done == static_cast<LONG>(kCases);
    if (!finished) Sleep(1);
  }
  HeapUnlock(GetProcessHeap());
  unlock(0, cookie);
  ASSERT_TRUE(finished) << "the lookup waited for the loader lock or the heap, after " << done
                        << " cases";
  ASSERT_TRUE(looking.Finished());
  CloseHandle(go);

  for (size_t i = 0; i < kCases; ++i) {
    const ModuleCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(found[i].InModule, c.Expected != nullptr);
    if (c.Expected == nullptr) continue;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(c.Expected);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        reinterpret_cast<const char*>(c.Expected) + dos->e_lfanew);
    EXPECT_EQ(found[i].Base, reinterpret_cast<uintptr_t>(c.Expected));
    EXPECT_EQ(found[i].TimeDateStamp, nt->FileHeader.TimeDateStamp);
    EXPECT_EQ(found[i].SizeOfImage, nt->OptionalHeader.SizeOfImage);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(c.Expected, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    ASSERT_NE(found[i].Name, nullptr);
    EXPECT_EQ(_stricmp(names[i], Narrow(name).c_str()), 0) << names[i] << " / " << Narrow(name);
  }
  HeapFree(GetProcessHeap(), 0, heapBlock);
}

// --- Unrecorded passes ---------------------------------------------------------------

TEST(UnrecordedPasses, TellTheThreadsOwnFromOthersAndGiveUpWhenTooMany) {
  const uint32_t before = UnrecordedPassCount();
  EXPECT_FALSE(PassedUnrecordedSince(101, before));
  NoteUnrecordedPass(102);
  NoteUnrecordedPass(103);
  EXPECT_FALSE(PassedUnrecordedSince(101, before)) << "another thread's pass counted";
  EXPECT_TRUE(PassedUnrecordedSince(102, before));
  EXPECT_FALSE(PassedUnrecordedSince(102, UnrecordedPassCount())) << "a pass before counted";
  const uint32_t later = UnrecordedPassCount();
  for (int i = 0; i < 16; ++i) NoteUnrecordedPass(200 + i);
  // The notes of the last sixteen no longer tell about thread 101: assumed.
  EXPECT_TRUE(PassedUnrecordedSince(101, later));
}

}  // namespace
