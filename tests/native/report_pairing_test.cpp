// Dumps and their records: the dump's name read back, and its record found
// in a log among others, whole or not yet.
#include "upload/pure/report_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crash/pure/annotation_lines.h"
#include "test_text.h"

namespace {

DumpIdentity Parsed(const std::u16string& name) {
  DumpIdentity identity{};
  const auto copy = ExactCopy(name);
  EXPECT_TRUE(ParseDumpFileName(copy.get(), name.size(), identity));
  return identity;
}

TEST(ReportPairingTest, ReadsDumpNamesAsTheRecorderWritesThem) {
  const std::u16string name = u"minidump-sample-host.exe-20261225102448181-264-0xC0000005.dmp";
  const DumpIdentity id = Parsed(name);
  EXPECT_EQ(id.Time.Year, 2026);
  EXPECT_EQ(id.Time.Month, 12);
  EXPECT_EQ(id.Time.Day, 25);
  EXPECT_EQ(id.Time.Hour, 10);
  EXPECT_EQ(id.Time.Minute, 24);
  EXPECT_EQ(id.Time.Second, 48);
  EXPECT_EQ(id.Time.Milliseconds, 181);
  EXPECT_EQ(id.ProcessId, 264u);
  EXPECT_EQ(id.Code, 0xC0000005u);
  EXPECT_EQ(name.substr(id.HostStart, id.HostLength), u"sample-host.exe");
  const DumpIdentity big =
      Parsed(u"minidump-h\u00e9.exe-99991231235959999-4294967295-0xFFFFFFFF.dmp");
  EXPECT_EQ(big.ProcessId, 4294967295u);
  EXPECT_EQ(big.Code, 0xFFFFFFFFu);
}

TEST(ReportPairingTest, RefusesEveryOtherName) {
  const char16_t* const refused[] = {
      u"minidump-h.exe-20261225102448181-264-0xC0000005.dmp.sent",
      u"minidump-h.exe-20261225102448181-264-0xc0000005.dmp",  // lower-case code
      u"minidump-h.exe-20261225102448181-264-0xC000005.dmp",
      u"minidump-h.exe-2026122510244818-264-0xC0000005.dmp",   // 16 digits of time
      u"minidump-h.exe-20261325102448181-264-0xC0000005.dmp",  // month 13
      u"minidump-h.exe-20261225102460181-264-0xC0000005.dmp",  // second 60
      u"minidump-h.exe-20261200102448181-264-0xC0000005.dmp",  // day 0
      u"minidump-h.exe-20261225102448181--0xC0000005.dmp",     // no pid
      u"minidump-h.exe-20261225102448181-4294967296-0xC0000005.dmp",
      u"minidump-h.exe20261225102448181-264-0xC0000005.dmp",
      u"minidump--20261225102448181-264-0xC0000005.dmp",  // no host
      u"minidump-a\"b-20261225102448181-264-0xC0000005.dmp",
      u"minidump-a\rb-20261225102448181-264-0xC0000005.dmp",
      u"minidump-a/b-20261225102448181-264-0xC0000005.dmp",
      u"minidump-a:b-20261225102448181-264-0xC0000005.dmp",  // a stream of file a
      u"minidump-a\\..\\b-20261225102448181-264-0xC0000005.dmp",
      u"Minidump-h.exe-20261225102448181-264-0xC0000005.dmp",
      u"minidump-h.exe-20261225102448181-264-0xC0000005.DMP",
      u"minidump-20261225102448181-264-0xC0000005.dmp",
      u"",
  };
  for (const char16_t* name : refused) {
    const std::u16string text(name);
    const auto copy = ExactCopy(text);
    DumpIdentity identity{};
    EXPECT_FALSE(ParseDumpFileName(copy.get(), text.size(), identity))
        << std::string(text.begin(), text.end());
  }
}

TEST(ReportPairingTest, OrdersByTimeThenPidThenCode) {
  const DumpIdentity a = Parsed(u"minidump-h-20261225102448181-9-0x00000002.dmp");
  const DumpIdentity b = Parsed(u"minidump-h-20261225102448182-1-0x00000001.dmp");
  const DumpIdentity c = Parsed(u"minidump-h-20261225102448182-2-0x00000001.dmp");
  const DumpIdentity d = Parsed(u"minidump-h-20261225102448182-2-0x00000003.dmp");
  EXPECT_TRUE(IsEarlier(a, b));
  EXPECT_TRUE(IsEarlier(b, c));
  EXPECT_TRUE(IsEarlier(c, d));
  EXPECT_FALSE(IsEarlier(d, a));
  EXPECT_FALSE(IsEarlier(a, a));
}

// Records as the recorder writes them (docs/reports.md): a caught fault,
// the crash in format 1, and the entry that says the crash went unhandled.
const char kCaughtRecord[] =
    "2026-12-25 09:26:11.383\r\n"
    "    pid=408  tid=412(19c)  addr=00409264  code=c0000005\r\n"
    "    eax=00000010 ebx=0069fdc4 ecx=0069fb50 edx=00ba02a8 esi=0069fdc4 edi=00000001\r\n"
    "    eip=00409264 esp=0069fd9c ebp=00000001 iopl=0         nv up ei pl nz na po nc\r\n"
    "    cs=0023  ss=002b  ds=002b  es=002b  fs=006b  gs=0063             efl=00010202\r\n";
const char kCrashRecord[] =
    "2026-12-25 09:26:11.384\r\n"
    "    pid=408  tid=412(19c)  addr=0040926b  code=c0000005\r\n"
    "    eax=00000020 ebx=00000000 ecx=0069fc30 edx=0069fd38 esi=0069fdc4 edi=00000001\r\n"
    "    eip=0040926b esp=0069fd6c ebp=00000000 iopl=0         nv up ei pl zr na pe nc\r\n"
    "    cs=0023  ss=002b  ds=002b  es=002b  fs=006b  gs=0063             efl=00010246\r\n"
    "    module=reports_host.exe+0x926b stamp=6b2e366f size=00094000\r\n"
    "    access=write target=00000020\r\n"
    "    seen=first-chance\r\n";
const char kX64Record[] =
    "2026-12-25 10:25:07.814\r\n"
    "    pid=272  tid=276(114)  addr=0000000140001562  code=c0000005\r\n"
    "    rax=0000000000000000 rbx=00000003961c1000 rcx=0000000140009198\r\n"
    "    rdx=0000000228307120 rsi=000000007b618690 rdi=0000000000c81430\r\n"
    "    rip=0000000140001562 rsp=000000000021fcd0 rbp=00000003961c1030\r\n"
    "     r8=000000000031fa10  r9=0000000000c817d0 r10=0000000000000000\r\n"
    "    r11=0000000000000202 r12=00000003961c1050 r13=00000003961c1060\r\n"
    "    r14=0000000000000000 r15=0000000000000000\r\n"
    "    iopl=0         nv up ei pl nz na po nc\r\n"
    "    cs=0033  ss=002b  ds=002b  es=0000  fs=0000  gs=0000             efl=00010202\r\n";
const char kUnhandledEntry[] =
    "2026-12-25 09:26:11.384\r\n"
    "    unhandled  pid=408  tid=412(19c)  addr=0040926b  code=c0000005\r\n"
    "    record=2026-12-25 09:26:11.384\r\n";
// The crash's time with another pid, and with another code.
const char kOtherProcess[] =
    "2026-12-25 09:26:11.384\r\n"
    "    pid=409  tid=412(19c)  addr=0040926b  code=c0000005\r\n"
    "    eax=00000020 ebx=00000000 ecx=0069fc30 edx=0069fd38 esi=0069fdc4 edi=00000001\r\n"
    "    eip=0040926b esp=0069fd6c ebp=00000000 iopl=0         nv up ei pl zr na pe nc\r\n"
    "    cs=0023  ss=002b  ds=002b  es=002b  fs=006b  gs=0063             efl=00010246\r\n";
const char kOtherCode[] =
    "2026-12-25 09:26:11.384\r\n"
    "    pid=408  tid=412(19c)  addr=0040926b  code=c0000094\r\n"
    "    eax=00000020 ebx=00000000 ecx=0069fc30 edx=0069fd38 esi=0069fdc4 edi=00000001\r\n"
    "    eip=0040926b esp=0069fd6c ebp=00000000 iopl=0         nv up ei pl zr na pe nc\r\n"
    "    cs=0023  ss=002b  ds=002b  es=002b  fs=006b  gs=0063             efl=00010246\r\n";

// The crash's record as format 1 writes it with annotations set: its
// detail lines, then the annotations' lines as the recorder's own formatter
// makes them (one value holding a line break, escaped).
std::string AnnotatedCrashRecord() {
  auto table = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  const std::pair<std::string, std::string> pairs[] = {{"sentry[release]", "MyApp@1.2.3"},
                                                       {"note", "two\r\nlines"}};
  for (const auto& [key, value] : pairs) {
    AnnotationPair& pair = table->Pairs[table->Count++];
    pair.KeyLength = static_cast<uint32_t>(key.size());
    pair.ValueLength = static_cast<uint32_t>(value.size());
    key.copy(pair.Key, sizeof pair.Key);
    value.copy(pair.Value, sizeof pair.Value);
  }
  std::string lines(kAnnotationLinesCapacity, '\0');
  lines.resize(FormatAnnotationLines(lines.data(), lines.size(), *table));
  return kCrashRecord + lines;
}

std::string Found(const std::string& log, const DumpIdentity& id) {
  auto copy = std::make_unique<char[]>(log.size() + 1);
  std::copy(log.begin(), log.end(), copy.get());
  size_t start = 0, length = 0;
  if (!FindRecordOf(copy.get(), log.size(), id, start, length)) return "<none>";
  return log.substr(start, length);
}

TEST(ReportPairingTest, FindsTheRecordOfTheDumpAmongOthers) {
  const DumpIdentity crash = Parsed(u"minidump-h.exe-20261225092611384-408-0xC0000005.dmp");
  const std::string log = std::string(kCaughtRecord) + kUnhandledEntry + kOtherProcess +
                          kOtherCode + kCrashRecord + kCaughtRecord;
  EXPECT_EQ(Found(log, crash), kCrashRecord);
  EXPECT_EQ(Found(std::string(kCrashRecord), crash), kCrashRecord);
  // Only other reports' records: none.
  EXPECT_EQ(Found(std::string(kCaughtRecord) + kUnhandledEntry + kOtherProcess + kOtherCode, crash),
            "<none>");
}

TEST(ReportPairingTest, ARecordStillBeingWrittenIsNotWhole) {
  const std::string annotated = AnnotatedCrashRecord();
  const size_t firstAnnotation = annotated.find("    annotation ");
  const struct {
    std::string Record;
    const char16_t* Dump;
    std::vector<size_t> LooksWholeAt;  // cuts that read as another whole record
  } cases[] = {
      {kCaughtRecord, u"minidump-h.exe-20261225092611383-408-0xC0000005.dmp", {}},
      {kX64Record, u"minidump-h.exe-20261225102507814-272-0xC0000005.dmp", {}},
      // Format 1 cut right after the registers reads as format 0.
      {kCrashRecord,
       u"minidump-h.exe-20261225092611384-408-0xC0000005.dmp",
       {std::string(kCrashRecord).find("    module=")}},
      // With annotations, also cut after its details, or after an
      // annotation's line.
      {annotated,
       u"minidump-h.exe-20261225092611384-408-0xC0000005.dmp",
       {annotated.find("    module="), firstAnnotation,
        annotated.find("    annotation ", firstAnnotation + 1)}},
  };
  ASSERT_NE(firstAnnotation, std::string::npos);
  for (const auto& c : cases) {
    const DumpIdentity id = Parsed(c.Dump);
    const std::string& whole = c.Record;
    ASSERT_EQ(Found(whole, id), whole);
    // Cut at every byte: found only once its last line has its CR LF.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const bool looksWhole =
          std::find(c.LooksWholeAt.begin(), c.LooksWholeAt.end(), cut) != c.LooksWholeAt.end();
      EXPECT_EQ(Found(whole.substr(0, cut), id), looksWhole ? whole.substr(0, cut) : "<none>")
          << cut;
    }
    // The next record's first bytes end it.
    EXPECT_EQ(Found(whole + "2026-12-", id), whole);
    // Bare LF line ends are not the recorder's.
    std::string bare;
    for (char ch : whole) {
      if (ch != '\r') bare.push_back(ch);
    }
    EXPECT_EQ(Found(bare, id), "<none>");
  }
}

TEST(ReportPairingTest, AfterItsDetailsOnlyAnnotationsBelongToARecord) {
  const DumpIdentity crash = Parsed(u"minidump-h.exe-20261225092611384-408-0xC0000005.dmp");
  const std::string annotated = AnnotatedCrashRecord();
  EXPECT_EQ(Found(annotated + kCaughtRecord, crash), annotated);
  // An indented line of another kind after them, or annotations where the
  // details should be, make no record of the recorder's.
  EXPECT_EQ(Found(annotated + "    eax=00000000\r\n", crash), "<none>");
  const std::string registers(kCrashRecord, std::string(kCrashRecord).find("    module="));
  EXPECT_EQ(Found(registers + "    annotation a=\"b\"\r\n", crash), "<none>");
}

}  // namespace
