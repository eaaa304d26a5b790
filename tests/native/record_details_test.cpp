// The detail lines of record format 1 and the unhandled entry, byte for byte:
// a few against text written out by hand, and a table of cases against the
// snprintf reference; the longest lines fit their buffer whole.
#include "crash/pure/record_details.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "common/reference_record.h"

namespace {

// The returned length must count the text without its NUL. The return copies the buffer into a
// string before the local array goes.
std::string Formatted(const RecordDetails& details) {
  char buffer[kRecordDetailsCapacity];
  const size_t length = FormatRecordDetails(buffer, details);
  EXPECT_EQ(length, std::strlen(buffer));
  return buffer;
}

TEST(RecordDetails, ReadAsWrittenByHand) {
  // The first field chooses the width of the target: false prints 0x20 as eight digits, true
  // prints 0x10 as sixteen below. The offset has no padding, while stamp and size take eight
  // digits; kind 1 reads as write and 8 as execute.
  EXPECT_EQ(Formatted({false, true, "Host.exe", 0x1a2b, 0x5F1E2D3C, 0x1F000, true, 1, 0x20,
                       ReportOrigin::FirstChance}),
            "    module=Host.exe+0x1a2b stamp=5f1e2d3c size=0001f000\r\n"
            "    access=write target=00000020\r\n"
            "    seen=first-chance\r\n");
  // With the second field false the line is module=none, and the name may be null.
  EXPECT_EQ(Formatted({true, false, nullptr, 0, 0, 0, true, 8, 0x10, ReportOrigin::Unhandled}),
            "    module=none\r\n"
            "    access=execute target=0000000000000010\r\n"
            "    seen=unhandled\r\n");
  // No access, so the whole access line is left out rather than printed empty.
  EXPECT_EQ(Formatted({true, true, "Contoso.Widgets.Framework.Native.dll", 0, 0, 0x13000, false, 0,
                       0, ReportOrigin::Requested}),
            "    module=Contoso.Widgets.Framework.Native.dll+0x0 stamp=00000000 size=00013000\r\n"
            "    seen=requested\r\n");
}

// Name also becomes part of the test's name, so two cases must still differ once their punctuation
// is replaced below.
struct DetailsCase {
  const char* Name;
  RecordDetails Details;
};

// Must stand before kCases: that table stores a pointer into this string, and objects of one file
// are initialised in the order of their definitions.
const std::string kLongestName(kModuleNameCapacity - 1, 'n');

const DetailsCase kCases[] = {
    {"read in module, x86",
     {false, true, "a.dll", 0xFFFF, 1, 2, true, 0, 0xFFFFFFFF, ReportOrigin::FirstChance}},
    {"read in module, x64",
     {true, true, "a.dll", 0xFFFF, 1, 2, true, 0, 0xFFFFFFFF00000000, ReportOrigin::FirstChance}},
    // x86 prints the low 32 bits of a target, which is all an x86 one has.
    {"write, x86 with junk above",
     {false, true, "b.exe", 1, 0xFFFFFFFF, 0xFFFFFFFF, true, 1, 0x1234567800000010,
      ReportOrigin::Unhandled}},
    {"execute in no module",
     {false, false, "unused", 0, 0, 0, true, 8, 0, ReportOrigin::FirstChance}},
    {"an undocumented kind",
     {true, true, "c.dll", 0, 0, 0, true, 0x17, 0x30, ReportOrigin::FirstChance}},
    {"kind 2", {false, true, "c.dll", 0, 0, 0, true, 2, 0x30, ReportOrigin::FirstChance}},
    {"the widest kind",
     {true, true, "c.dll", 0, 0, 0, true, 0xFFFFFFFF, 0x30, ReportOrigin::FirstChance}},
    {"raised, no access",
     {false, true, "kernelbase.dll", 0x12866, 0x63F14E2B, 0x51B000, false, 0, 0,
      ReportOrigin::Requested}},
    {"a name with spaces and plus signs",
     {true, true, "My App+0x1 v2.exe", 0x10, 3, 4, false, 0, 0, ReportOrigin::FirstChance}},
    {"the longest line of each",
     {true, true, kLongestName.c_str(), ~uint64_t{0}, 0xFFFFFFFF, 0xFFFFFFFF, true, 0x80000000,
      ~uint64_t{0}, ReportOrigin::FirstChance}},
};

class RecordDetailsTable : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(RecordDetailsTable, EqualsTheReference) {
  const RecordDetails& d = GetParam().Details;
  const std::string expected = ReferenceRecordDetails(d);
  // Strictly less, which leaves a place for the NUL; a case that did not fit would compare cut
  // text with whole text.
  ASSERT_LT(expected.size(), kRecordDetailsCapacity) << "the case does not fit the buffer";
  EXPECT_EQ(Formatted(d), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordDetailsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DetailsCase>& param) {
                           // Test names take letters, digits and underscores: "read in module,
                           // x86" becomes read_in_module__x86.
                           std::string name;
                           for (const char* c = param.param.Name; *c != '\0'; ++c) {
                             // isalnum is undefined for negative values, which a plain char can
                             // have.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(UnhandledEntry, ReadAsWrittenByHand) {
  char buffer[kUnhandledEntryCapacity];
  const CrashTime now{2026, 12, 5, 25, 9, 11, 55, 343};
  const CrashTime record{2026, 12, 5, 25, 9, 11, 55, 7};
  // The third field of each time, 5, is not printed. Thread 300 appears in decimal and again in
  // hexadecimal as 12c, and the 7 milliseconds of the second time as 007.
  FormatUnhandledEntry(buffer, now, 400, 300, CrashException{0xC0000005, 0x401A2B}, false, record);
  EXPECT_STREQ(buffer,
               "2026-12-25 09:11:55.343\r\n"
               "    unhandled  pid=400  tid=300(12c)  addr=00401a2b  code=c0000005\r\n"
               "    record=2026-12-25 09:11:55.007\r\n");
}

TEST(UnhandledEntry, EqualsTheReferenceAtItsWidest) {
  // Fields of 16 bits at their largest print as five digits each, wider than a real date, so the
  // buffer is tried with the longest entry.
  const CrashTime widest{65535, 65535, 6, 65535, 65535, 65535, 65535, 65535};
  const CrashException exception{0xFFFFFFFF, ~uint64_t{0}};
  for (const bool wide : {false, true}) {
    char buffer[kUnhandledEntryCapacity];
    const size_t length =
        FormatUnhandledEntry(buffer, widest, 0x80000000, 0xFFFFFFFF, exception, wide, widest);
    const std::string expected =
        ReferenceUnhandledEntry(widest, 0x80000000, 0xFFFFFFFF, exception, wide, widest);
    ASSERT_LT(expected.size(), kUnhandledEntryCapacity);
    // Building the string from length checks the count and the text at once: a length one too
    // large would bring the NUL into it.
    EXPECT_EQ(std::string(buffer, length), expected);
  }
}

}  // namespace
