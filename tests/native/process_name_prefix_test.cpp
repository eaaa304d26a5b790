// Splitting the executable's path and the prefix made from it.
#include "crash/pure/process_name_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "test_text.h"

namespace {

// What the platform's path query leaves in its 260-unit buffer for a longer
// path: the first 259 units and a NUL.
std::u16string AsDelivered(const std::u16string& fullPath) {
  return fullPath.substr(0, kExecutablePathCapacity - 1);
}

// The text of a 256-unit buffer up to its NUL; fails when there is none.
std::u16string TextOf(const char16_t (&buffer)[kProcessNamePrefixCapacity]) {
  // The view spans the whole buffer, so the search stops at its end even without a NUL.
  const size_t length = std::u16string_view(buffer, kProcessNamePrefixCapacity).find(u'\0');
  EXPECT_NE(length, std::u16string_view::npos) << "not terminated";
  // EXPECT_NE records the failure and goes on, so this return is what keeps npos from being used
  // as a length below; the marker text then fails the caller's comparison as well.
  if (length == std::u16string_view::npos) return u"<unterminated>";
  return std::u16string(buffer, length);
}

// Where Splits is false, the three texts expected are empty: a refusal must still leave
// terminated, empty buffers behind.
struct SplitCase {
  const char* Name;
  std::u16string Path;
  bool Splits;
  std::u16string BaseName;
  std::u16string Extension;
  std::u16string Prefix;
};

TEST(ProcessNamePrefix, SplitAndPrefix) {
  const std::u16string b255 = Repeat(u'b', 255);
  // The name starts after the last backslash, slash or drive colon, and its last full stop begins
  // the extension, which keeps it: Host.tar.gz gives Host.tar and .gz. The prefix joins both with
  // a hyphen and is cut at 255 units, not refused: 250 + 4 + 1 just fits, while a base name of 255
  // loses the hyphen.
  const SplitCase cases[] = {
      {"drive, backslashes", u"C:\\Apps\\Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"drive without a separator", u"C:Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"forward slashes", u"c:/Apps/Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"last separator a backslash", u"C:\\Apps/Tools\\Host.exe", true, u"Host", u".exe",
       u"Host.exe-"},
      {"last separator a forward slash", u"C:\\Apps\\Tools/Host.exe", true, u"Host", u".exe",
       u"Host.exe-"},
      {"UNC path", u"\\\\server\\share\\Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"long-path form", u"\\\\?\\C:\\Apps\\Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"no directory", u"Host.exe", true, u"Host", u".exe", u"Host.exe-"},
      {"no extension", u"C:\\Apps\\Host", true, u"Host", u"", u"Host-"},
      {"full stop only in a directory", u"C:\\My.Apps\\Host", true, u"Host", u"", u"Host-"},
      {"full stop in a directory, forward slash", u"C:\\My.Apps/Host", true, u"Host", u"",
       u"Host-"},
      {"leading full stop", u"C:\\Apps\\.hidden", true, u"", u".hidden", u".hidden-"},
      {"trailing full stop", u"C:\\Apps\\name.", true, u"name", u".", u"name.-"},
      {"two full stops: the last one counts", u"C:\\Apps\\Host.tar.gz", true, u"Host.tar", u".gz",
       u"Host.tar.gz-"},
      {"a '%' in the name is only text", u"C:\\Apps\\50%d.exe", true, u"50%d", u".exe",
       u"50%d.exe-"},
      {"UTF-16 units", u"C:\\Programme\\\u00DCberwachung\\\u6570\u0125\u0100.exe", true,
       u"\u6570\u0125\u0100", u".exe", u"\u6570\u0125\u0100.exe-"},

      // Base name of 255 units fits; the hyphen then does not.
      {"base name of 255", u"\\" + b255, true, b255, u"", b255},
      {"base name of 255 and an extension", u"C:" + b255 + u".x", true, b255, u".x", b255},
      {"prefix of exactly 255", u"\\" + Repeat(u'b', 250) + u".exe", true, Repeat(u'b', 250),
       u".exe", Repeat(u'b', 250) + u".exe-"},
      {"prefix cut inside the extension", u"\\" + Repeat(u'b', 200) + u"." + Repeat(u'e', 57), true,
       Repeat(u'b', 200), u"." + Repeat(u'e', 57), Repeat(u'b', 200) + u"." + Repeat(u'e', 54)},
      {"base name of 256", u"\\" + Repeat(u'b', 256), false, u"", u"", u""},
      {"base name of 256 and an extension", u"\\" + Repeat(u'b', 256) + u".x", false, u"", u"",
       u""},

      // Extension of 255 units (full stop included) fits; 256 does not.
      {"extension of 255", u"\\." + Repeat(u'e', 254), true, u"", u"." + Repeat(u'e', 254),
       u"." + Repeat(u'e', 254)},
      {"extension of 255 after a base name", u"x." + Repeat(u'e', 254), true, u"x",
       u"." + Repeat(u'e', 254), u"x." + Repeat(u'e', 253)},
      {"extension of 256", u"\\." + Repeat(u'e', 255), false, u"", u"", u""},
      {"extension of 256 after a base name", u"x." + Repeat(u'e', 255), false, u"", u"", u""},

      // Paths of 260 units or more, cut short by the platform's query.
      {"cut path ending in a full stop", AsDelivered(u"C:\\" + Repeat(u'd', 250) + u"\\Host.exe"),
       true, u"Host", u".", u"Host.-"},
      {"cut path inside a long name", AsDelivered(u"C:\\Apps\\" + Repeat(u'n', 300) + u".exe"),
       true, Repeat(u'n', 251), u"", Repeat(u'n', 251) + u"-"},
      {"cut path whose name is still too long", AsDelivered(u"C:" + Repeat(u'n', 300)), false, u"",
       u"", u""},
  };
  for (const SplitCase& c : cases) {
    // Names the case in failures reported inside TextOf too, which knows nothing of it.
    SCOPED_TRACE(c.Name);
    ASSERT_LE(c.Path.size(), kExecutablePathCapacity - 1);  // the fixture itself
    const auto path = ExactCopy(c.Path);

    char16_t baseName[kProcessNamePrefixCapacity];
    char16_t extension[kProcessNamePrefixCapacity];
    // Filler that no expected text contains: a missing NUL or a result left unwritten shows up,
    // instead of passing on a chance zero in the stack's memory.
    std::fill(std::begin(baseName), std::end(baseName), u'#');
    std::fill(std::begin(extension), std::end(extension), u'#');
    // An expectation rather than an assertion, so the buffers are still compared when the return
    // value is wrong.
    EXPECT_EQ(SplitExecutablePath(path.get(), baseName, extension), c.Splits);
    EXPECT_EQ(TextOf(baseName), c.BaseName);
    EXPECT_EQ(TextOf(extension), c.Extension);

    char16_t prefix[kProcessNamePrefixCapacity];
    std::fill(std::begin(prefix), std::end(prefix), u'#');
    // Takes the path, not the two parts split above, so its result is checked on its own; where
    // the split is refused, the prefix has to be empty.
    BuildProcessNamePrefix(prefix, path.get());
    EXPECT_EQ(TextOf(prefix), c.Prefix);
  }
}

}  // namespace
