// The handler's checks of the paths and the name part that the host hands
// it: the paths a host sets pass, and none that would steer a write
// elsewhere than a file of the host's folders.
#include "crash/pure/handover_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace {

struct PathCase {
  const char16_t* Path;
  bool Accepted;
};

// A colon passes only after a leading drive letter, and both kinds of slash separate. Device names
// are refused in any component and any case, judged without extension or trailing spaces:
// "nul.txt" counts as NUL and "aux .log" as AUX, while COM0 and COM10 are ordinary names.
const PathCase kPaths[] = {
    {u"C:\\logs\\crash.log", true},
    {u"c:/logs/crash.log", true},
    {u"Z:\\tmp\\work\\dumps", true},
    {u"\\\\server\\share\\dumps", true},
    {u"relative\\crash.log", true},
    {u"C:\\logs\\console.log", true},  // CON only as a whole base name
    {u"C:\\logs\\COM0", true},
    {u"C:\\logs\\COM10", true},
    {u"", false},
    {u"\\\\.\\PhysicalDrive0", false},
    {u"\\\\?\\C:\\logs\\crash.log", false},
    {u"//./pipe/x", false},
    {u"//?/C:/x", false},
    {u"\\??\\C:\\x", false},
    {u"C:\\logs\\crash.log:stream", false},
    {u"C:\\logs\\a:b", false},
    {u"1:\\logs", false},
    {u"C:\\logs\\NUL", false},
    {u"C:\\logs\\nul.txt", false},
    {u"C:\\CON\\crash.log", false},
    {u"C:\\logs\\COM1", false},
    {u"C:\\logs\\lpt9.log", false},
    {u"C:\\logs\\aux .log", false},
    {u"C:\\logs\\cr*sh.log", false},
    {u"C:\\logs\\crash?.log", false},
    {u"C:\\logs\\\"crash\".log", false},
    {u"C:\\logs\\a<b", false},
    {u"C:\\logs\\a|b", false},
    {u"C:\\logs\\a\nb", false},
};

TEST(HandoverChecks, AcceptsThePathsOfHostsOnly) {
  for (const PathCase& c : kPaths) {
    const std::u16string path(c.Path);
    // The capacity counts the NUL. The empty path thus has a capacity of 1 and is refused for
    // being empty, not for lacking its end.
    EXPECT_EQ(IsAcceptedPath(ExactCopy(path).get(), path.size() + 1), c.Accepted)
        << std::string(path.begin(), path.end());
  }
  EXPECT_FALSE(IsAcceptedPath(nullptr, 260));
}

TEST(HandoverChecks, PathLengthsAndTerminator) {
  // 3 + 256 = 259 units, 260 with the NUL: the longest path accepted.
  const std::u16string longest = u"C:\\" + Repeat(u'a', 256);
  EXPECT_TRUE(IsAcceptedPath(ExactCopy(longest).get(), 260));
  const std::u16string tooLong = longest + u"a";
  // The capacity grows to 261 so that the NUL is within reach and the length alone is the reason
  // to refuse.
  EXPECT_FALSE(IsAcceptedPath(ExactCopy(tooLong).get(), 261));
  // No NUL within the capacity: refused, nothing read past it.
  const std::u16string unterminated = u"C:\\logs";
  // The seven units fill the capacity, which leaves the string's own NUL just outside it.
  EXPECT_FALSE(IsAcceptedPath(unterminated.data(), unterminated.size()));
  EXPECT_FALSE(IsAcceptedPath(unterminated.data(), 0));
}

// A part goes into a file name, so separators and colons are refused here though paths may have
// them. Unlike a path, it may be empty.
TEST(HandoverChecks, NameParts) {
  const struct {
    const char16_t* Part;
    bool Accepted;
  } cases[] = {
      {u"host.exe-", true}, {u"", true},         {u"my host (2).exe-", true},
      {u".", false},        {u"..", false},      {u"..\\..\\evil-", false},
      {u"a/b-", false},     {u"C:evil-", false}, {u"a*-", false},
      {u"a\tb-", false},    {u"a?b-", false},    {u"a\"b", false},
  };
  for (const auto& c : cases) {
    const std::u16string part(c.Part);
    // 256 is more than the copy holds, so the check must stop at the NUL to stay within the block.
    EXPECT_EQ(IsAcceptedNamePart(ExactCopy(part).get(), 256), c.Accepted)
        << std::string(part.begin(), part.end());
  }
  const std::u16string unterminated = u"host.exe-";
  // The same text passes above; here the capacity of 9 ends before its NUL.
  EXPECT_FALSE(IsAcceptedNamePart(unterminated.data(), unterminated.size()));
  EXPECT_FALSE(IsAcceptedNamePart(nullptr, 256));
}

}  // namespace
