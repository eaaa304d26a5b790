// The dump writer on the real platform: the name it creates, the files it
// must not touch, the dump type it hands through, and the prefix of the
// executable computed at attach.
#include "crash/writers/crash_dump.h"

#include <gtest/gtest.h>

#include <dbghelp.h>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crash/entry/crash_handler.h"
#include "crash/pure/dump_file_name.h"
#include "crash/pure/process_name_prefix.h"
#include "crash/state/crash_state.h"
#include "test_support.h"

namespace {

// A time chosen by the test: Year, Month, DayOfWeek, Day, Hour, Minute,
// Second, Milliseconds.
constexpr CrashTime kChosenTime{2001, 2, 6, 3, 4, 5, 6, 7};
constexpr wchar_t kChosenDigits[] = L"20010203040506007";

std::wstring BuiltName(const CrashTime& time, DWORD code) {
  char16_t name[kDumpFileNameCapacity];
  BuildDumpFileName(name, TheCrashState.DumpDirectory, TheCrashState.ProcessNamePrefix, time,
                    GetCurrentProcessId(), code);
  return FromU16(name);
}

// The name as the naming rule spells it, built by hand.
std::wstring HandMadeName(const wchar_t* digits, DWORD code) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "-%u-0x%08X.dmp", static_cast<unsigned>(GetCurrentProcessId()),
                static_cast<unsigned>(code));
  return L"minidump-" + ExpectedPrefix() + digits + std::wstring(tail, tail + std::strlen(tail));
}

// The MINIDUMP_TYPE that the dump call received, as its header records it.
uint64_t HeaderFlags(const std::string& dump) {
  MINIDUMP_HEADER header{};
  if (dump.size() < sizeof header) return ~uint64_t{0};
  std::memcpy(&header, dump.data(), sizeof header);
  return header.Flags;
}

using CrashDumpTest = CrashStateTest;

TEST_F(CrashDumpTest, PrefixIsTheExecutableNameAndAHyphen) {
  const char16_t* prefix = TheCrashState.ProcessNamePrefix;
  ASSERT_NE(prefix, nullptr);
  EXPECT_EQ(Narrow(FromU16(prefix)), Narrow(ExpectedPrefix()));
  // The rest of the 256-unit buffer is zero.
  for (size_t i = ExpectedPrefix().size(); i < kProcessNamePrefixCapacity; ++i) {
    ASSERT_EQ(prefix[i], u'\0') << "unit " << i;
  }
}

TEST_F(CrashDumpTest, ExistingFileOfTheSameNameIsNeverOverwritten) {
  CraftedException crafted;
  FillCrafted(crafted, kTestCode);
  const std::wstring taken = BuiltName(kChosenTime, kTestCode);
  const std::string sentinel = "not a dump, and it must stay so\r\n" + std::string(300, 'x');
  WriteFileBytes(taken, sentinel);

  WriteCrashDump(ReportOf(crafted, kChosenTime));

  EXPECT_EQ(ReadFileBytes(taken), sentinel);
  EXPECT_EQ(ListDirectory(Dir).size(), 1u);
  ExpectStateReleased();

  // Nor is a real dump replaced by a later one of the same name, made from
  // a different context.
  CrashTime later = kChosenTime;
  later.Milliseconds = 8;
  WriteCrashDump(ReportOf(crafted, later));
  const std::wstring first = BuiltName(later, kTestCode);
  const std::string firstBytes = ReadFileBytes(first);
  ASSERT_EQ(firstBytes.substr(0, 4), "MDMP");
  CraftedException other;
  FillCrafted(other, kTestCode, 0x100);
  WriteCrashDump(ReportOf(other, later));
  EXPECT_EQ(ReadFileBytes(first), firstBytes);
  EXPECT_EQ(ListDirectory(Dir).size(), 2u);
  ExpectStateReleased();
}

// The directory is never created, nothing falls back to the current
// directory, and the record is written all the same.
TEST_F(CrashDumpTest, MissingDumpDirectoryLosesTheDumpButNotTheRecord) {
  SetLogFile(LogPath());
  SetDumpDirectory(InDir(L"missing"));
  ScopedCurrentDirectory here(Dir);
  CraftedException crafted;
  FillCrafted(crafted, EXCEPTION_ACCESS_VIOLATION);

  EXPECT_EQ(CrashHandlerCallback(&crafted.Pointers), EXCEPTION_CONTINUE_SEARCH);

  bool exists = false;
  const std::string log = ReadFileBytes(LogPath(), &exists);
  ASSERT_TRUE(exists);
  SYSTEMTIME time{};
  ASSERT_TRUE(ParseRecordHeader(log, &time, nullptr, nullptr)) << log;
  EXPECT_EQ(log, ExpectedRecord(time, GetCurrentProcessId(), GetCurrentThreadId(), crafted.Record,
                                crafted.Context));
  EXPECT_FALSE(PathExists(InDir(L"missing")));
  const std::vector<std::wstring> names = ListDirectory(Dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(Narrow(names[0]), "crash.log");
  ExpectStateReleased();
}

// The dump directory setting, the current folder, and the name the dump gets
// (the scratch folder stands for <dir>): the name is built from the setting
// as given, and the dump lands in the scratch folder every time.
struct DumpNameCase {
  const char* Name;
  const wchar_t* Setting;        // after <dir>, or null for no setting at all
  bool CurrentFolderIsDir;       // otherwise the current folder is left as it is
  const wchar_t* ExpectedStart;  // after <dir> (or alone, with no setting), before the name
};

const DumpNameCase kDumpNames[] = {
    {"Named", L"", false, L"\\"},
    // A trailing backslash is kept as given: the name carries two.
    {"EndingInABackslash", L"\\", false, L"\\\\"},
    {"NoFolderMeansTheCurrentFolder", nullptr, true, L".\\"},
};

class DumpNameTest : public CrashStateTest, public ::testing::WithParamInterface<DumpNameCase> {};

TEST_P(DumpNameTest, IsBuiltFromTheSettingAndWrittenInThatFolder) {
  const DumpNameCase& c = GetParam();
  SetDumpDirectory(c.Setting != nullptr ? Dir + c.Setting : L"");
  std::unique_ptr<ScopedCurrentDirectory> here;
  if (c.CurrentFolderIsDir) here = std::make_unique<ScopedCurrentDirectory>(Dir);
  CraftedException crafted;
  FillCrafted(crafted, EXCEPTION_ACCESS_VIOLATION);

  WriteCrashDump(ReportOf(crafted, kChosenTime));

  const std::wstring expected = HandMadeName(kChosenDigits, EXCEPTION_ACCESS_VIOLATION);
  const std::wstring folder = c.Setting != nullptr ? Dir : L"";
  EXPECT_EQ(Narrow(BuiltName(kChosenTime, EXCEPTION_ACCESS_VIOLATION)),
            Narrow(folder + c.ExpectedStart + expected));
  const std::vector<std::wstring> names = ListDirectory(Dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(Narrow(names[0]), Narrow(expected));
  EXPECT_EQ(ReadFileBytes(InDir(expected)).substr(0, 4), "MDMP");
  EXPECT_TRUE(FileIsClosedEverywhere(InDir(expected)));
  ExpectStateReleased();
}

INSTANTIATE_TEST_SUITE_P(Settings, DumpNameTest, ::testing::ValuesIn(kDumpNames),
                         [](const ::testing::TestParamInfo<DumpNameCase>& param) {
                           return param.param.Name;
                         });

class DumpTypeTest : public CrashStateTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DumpTypeTest, IsHandedToTheDumpCallUnchanged) {
  TheCrashState.MiniDumpType = GetParam();
  CraftedException crafted;
  FillCrafted(crafted, kTestCode);

  WriteCrashDump(ReportOf(crafted, kChosenTime));

  const std::string dump = ReadFileBytes(BuiltName(kChosenTime, kTestCode));
  ASSERT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_EQ(HeaderFlags(dump), GetParam());
  EXPECT_EQ(TheCrashState.MiniDumpType, GetParam());
  ExpectStateReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Types, DumpTypeTest,
    ::testing::Values(uint32_t{MiniDumpNormal}, uint32_t{MiniDumpWithDataSegs},
                      uint32_t{MiniDumpWithHandleData | MiniDumpWithUnloadedModules},
                      uint32_t{MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory}));

TEST_F(CrashDumpTest, FullMemoryDumpIsMuchLargerThanANormalOne) {
  CraftedException crafted;
  FillCrafted(crafted, kTestCode);
  CrashTime fullTime = kChosenTime;
  fullTime.Milliseconds = 8;

  TheCrashState.MiniDumpType = MiniDumpNormal;
  WriteCrashDump(ReportOf(crafted, kChosenTime));
  TheCrashState.MiniDumpType = MiniDumpWithFullMemory;
  WriteCrashDump(ReportOf(crafted, fullTime));

  const std::string normalDump = ReadFileBytes(BuiltName(kChosenTime, kTestCode));
  const std::string fullDump = ReadFileBytes(BuiltName(fullTime, kTestCode));
  EXPECT_EQ(HeaderFlags(normalDump), uint64_t{MiniDumpNormal});
  EXPECT_EQ(HeaderFlags(fullDump), uint64_t{MiniDumpWithFullMemory});
  const size_t normal = normalDump.size();
  const size_t full = fullDump.size();
  ASSERT_GT(normal, 0u);
  EXPECT_GT(full, 10 * normal) << "normal " << normal << " bytes, full memory " << full;
  std::printf("dump sizes: normal %zu bytes, full memory %zu bytes\n", normal, full);
}

}  // namespace
