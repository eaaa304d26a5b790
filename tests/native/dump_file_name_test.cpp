// Dump file names, whole, against names written out by hand.
#include "crash/pure/dump_file_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test_text.h"

namespace {

constexpr CrashTime kMarch7th{.Year = 2024,
                              .Month = 3,
                              .DayOfWeek = 4,
                              .Day = 7,
                              .Hour = 9,
                              .Minute = 5,
                              .Second = 3,
                              .Milliseconds = 7};
constexpr CrashTime kNewYearsEve{.Year = 1999,
                                 .Month = 12,
                                 .DayOfWeek = 5,
                                 .Day = 31,
                                 .Hour = 23,
                                 .Minute = 59,
                                 .Second = 59,
                                 .Milliseconds = 999};
constexpr CrashTime kSmallFields{.Year = 7,
                                 .Month = 1,
                                 .DayOfWeek = 0,
                                 .Day = 2,
                                 .Hour = 3,
                                 .Minute = 4,
                                 .Second = 5,
                                 .Milliseconds = 6};

// The part of the name after the directory, for kMarch7th, pid 4242,
// code 0xC0000005 and the prefix "Host.exe-": 56 units.
const std::u16string kTail = u"\\minidump-Host.exe-20240307090503007-4242-0xC0000005.dmp";

struct NameCase {
  const char* Name;
  std::optional<std::u16string> Directory;  // nullopt: no directory set
  std::optional<std::u16string> Prefix;     // nullopt: no prefix
  CrashTime Time;
  uint32_t ProcessId;
  uint32_t Code;
  std::u16string Expected;
  bool Usable = true;  // the name reaches past "<directory>\\"
};

TEST(DumpFileName, NamesWholeAndCut) {
  const NameCase cases[] = {
      {"no directory gives the current one", std::nullopt, u"Host.exe-", kMarch7th, 4242,
       0xC0000005, u".\\minidump-Host.exe-20240307090503007-4242-0xC0000005.dmp"},
      {"a directory", u"C:\\Dumps", u"Host.exe-", kMarch7th, 4242, 0xC0000005,
       u"C:\\Dumps\\minidump-Host.exe-20240307090503007-4242-0xC0000005.dmp"},
      {"a directory ending in a backslash", u"C:\\Dumps\\", u"Host.exe-", kMarch7th, 4242,
       0xC0000005, u"C:\\Dumps\\\\minidump-Host.exe-20240307090503007-4242-0xC0000005.dmp"},
      {"upper-case code with 0x", u"D:\\d", u"App-", kNewYearsEve, 1, 0xE0abcdef,
       u"D:\\d\\minidump-App-19991231235959999-1-0xE0ABCDEF.dmp"},
      {"code zero-padded to eight digits", u"D:\\d", u"App-", kNewYearsEve, 65536, 0x1F,
       u"D:\\d\\minidump-App-19991231235959999-65536-0x0000001F.dmp"},
      {"17 time digits, each field zero-padded", u"D:\\d", u"App-", kSmallFields, 0, 0xC00000FD,
       u"D:\\d\\minidump-App-00070102030405006-0-0xC00000FD.dmp"},
      {"no prefix: the time follows minidump- directly", u"D:\\d", std::nullopt, kMarch7th, 8,
       0x80000001, u"D:\\d\\minidump-20240307090503007-8-0x80000001.dmp"},
      {"an empty prefix", u"D:\\d", u"", kMarch7th, 8, 0x80000001,
       u"D:\\d\\minidump-20240307090503007-8-0x80000001.dmp"},
      // UTF-16 units pass through whole, including ones whose low byte reads
      // as '%' or NUL, and a '%' in a directory is only text.
      {"UTF-16 directory and prefix", u"C:\\\u00DCberwachung\\\u6570\u636E\u0125\u0100\\100%d",
       u"\u30C6\u30B9\u30C8.exe-", kMarch7th, 4242, 0xC0000005,
       u"C:\\\u00DCberwachung\\\u6570\u636E\u0125\u0100\\100%d\\minidump-"
       u"\u30C6\u30B9\u30C8.exe-20240307090503007-4242-0xC0000005.dmp"},
      // 203 + 56 = 259 units: the longest name that fits, kept whole.
      {"exactly 259 units", Repeat(u'd', 203), u"Host.exe-", kMarch7th, 4242, 0xC0000005,
       Repeat(u'd', 203) + kTail},
      // 260 units: the last one is lost.
      {"260 units cut to 259", Repeat(u'd', 204), u"Host.exe-", kMarch7th, 4242, 0xC0000005,
       Repeat(u'd', 204) + u"\\minidump-Host.exe-20240307090503007-4242-0xC0000005.dm"},
      {"cut inside the fixed text", Repeat(u'd', 250), u"Host.exe-", kMarch7th, 4242, 0xC0000005,
       Repeat(u'd', 250) + u"\\minidump"},
      // Either side of the line where the cut name stops naming a file in
      // the directory: one unit past the backslash is still a name.
      {"a directory of 257 units keeps one unit of the name", Repeat(u'd', 257), u"Host.exe-",
       kMarch7th, 4242, 0xC0000005, Repeat(u'd', 257) + u"\\m"},
      {"a directory of 258 units leaves itself and its backslash", Repeat(u'd', 258), u"Host.exe-",
       kMarch7th, 4242, 0xC0000005, Repeat(u'd', 258) + u"\\", false},
      {"a directory of 259 units leaves only itself", Repeat(u'd', 259), u"Host.exe-", kMarch7th,
       4242, 0xC0000005, Repeat(u'd', 259), false},
  };
  ASSERT_EQ(kTail.size(), 56u);  // the fixture itself
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Inputs in blocks of exactly their size, so reading past a NUL shows.
    std::unique_ptr<char16_t[]> directory;
    std::unique_ptr<char16_t[]> prefix;
    if (c.Directory) directory = ExactCopy(*c.Directory);
    if (c.Prefix) prefix = ExactCopy(*c.Prefix);
    struct {
      char16_t Name[kDumpFileNameCapacity];
      char16_t Guard[8];
    } out;
    std::fill(std::begin(out.Name), std::end(out.Name), u'#');
    std::fill(std::begin(out.Guard), std::end(out.Guard), u'#');

    const bool usable =
        BuildDumpFileName(out.Name, directory.get(), prefix.get(), c.Time, c.ProcessId, c.Code);

    const size_t length = std::u16string_view(out.Name, kDumpFileNameCapacity).find(u'\0');
    ASSERT_NE(length, std::u16string_view::npos) << "not terminated";
    EXPECT_LE(length, 259u);
    EXPECT_EQ(std::u16string(out.Name, length), c.Expected);
    EXPECT_EQ(usable, c.Usable);
    for (char16_t unit : out.Guard) EXPECT_EQ(unit, u'#') << "written past the buffer";
  }
}

}  // namespace
