// Command lines split as the C runtime splits them (the cases of
// Microsoft's "Parsing C command-line arguments", and the program's name).
#include "upload/pure/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_text.h"

namespace {

// The limit passed is one more than the line's length, to take in its NUL. The arguments are
// copied into strings before the local buffers go away. A refused line gives an empty list, which
// no expected list in the cases below equals, since each has at least the program's name.
std::vector<std::u16string> Split(const std::u16string& line, size_t capacity = 512,
                                  size_t most = 16, bool* fits = nullptr) {
  const auto copy = ExactCopy(line);
  std::vector<char16_t> storage(capacity);
  std::vector<const char16_t*> arguments(most);
  size_t count = 0;
  const bool split = SplitCommandLine(copy.get(), line.size() + 1, storage.data(), capacity,
                                      arguments.data(), most, count);
  if (fits != nullptr) *fits = split;
  std::vector<std::u16string> result;
  if (!split) return result;
  for (size_t i = 0; i < count; ++i) result.emplace_back(arguments[i]);
  return result;
}

TEST(CommandLineSplitTest, SplitsAsTheRuntimeDoes) {
  // Backslashes are special only before a quote: there each pair gives one, and an odd one left
  // over makes the quote literal. So three and a quote give \" within the argument, while four and
  // a quote give two backslashes and open a quoted part. A doubled quote inside quotes gives one
  // quote, and an empty pair of quotes is still an argument.
  const struct {
    std::u16string Line;
    std::vector<std::u16string> Arguments;
  } cases[] = {
      {u"p.exe", {u"p.exe"}},
      {u"\"C:\\Program Files\\h.exe\" upload", {u"C:\\Program Files\\h.exe", u"upload"}},
      {u"C:\\x\\h.exe\t a  b ", {u"C:\\x\\h.exe", u"a", u"b"}},
      {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
      {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
      {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p Z:\\dumps\\ \"Z:\\with space\\\\\"", {u"p", u"Z:\\dumps\\", u"Z:\\with space\\"}},
      {u"\"p\\\" a", {u"p\\", u"a"}},  // no backslash is special in the name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.Line), c.Arguments) << std::string(c.Line.begin(), c.Line.end());
  }
}

TEST(CommandLineSplitTest, RefusesWhatDoesNotFit) {
  bool fits = true;
  // The two limits are tried apart: here the text outgrows the storage, and next a fourth argument
  // meets room for three, the name included.
  Split(u"p " + Repeat(u'a', 100), 64, 16, &fits);
  EXPECT_FALSE(fits);
  Split(u"p a b c", 512, 3, &fits);
  EXPECT_FALSE(fits);
  EXPECT_EQ(Split(u"p a b", 512, 3).size(), 3u);
  // Exactly full: the name, two arguments of one unit, three NULs.
  EXPECT_EQ(Split(u"p a b", 6, 3).size(), 3u);
  Split(u"p a b", 5, 3, &fits);
  EXPECT_FALSE(fits);
  // No NUL within the limit.
  const std::u16string line = u"p a";
  // Storage and argument slots are ample here, so the refusal can only come from the limit of 3,
  // which covers the three characters but not the NUL after them.
  std::vector<char16_t> storage(16);
  std::vector<const char16_t*> arguments(4);
  size_t count = 0;
  EXPECT_FALSE(SplitCommandLine(line.data(), 3, storage.data(), 16, arguments.data(), 4, count));
}

TEST(CommandLineSplitTest, ArgumentsStartPastTheNameAndItsBlanks) {
  EXPECT_EQ(ArgumentsStart(u"p.exe upload", 64), 6u);
  // The quoted name takes 14 units, its inner blank included, and the space, tab and space after
  // it bring the start to 17.
  EXPECT_EQ(ArgumentsStart(u"\"C:\\a b\\h.exe\" \t upload", 64), 17u);
  // With nothing after the name the result is the line's length, and a quote that is never closed
  // makes the name run to the end as well.
  EXPECT_EQ(ArgumentsStart(u"p.exe", 64), 5u);
  EXPECT_EQ(ArgumentsStart(u"\"p.exe", 64), 6u);
  EXPECT_EQ(ArgumentsStart(u"", 64), 0u);
  EXPECT_EQ(ArgumentsStart(nullptr, 64), 0u);
}

}  // namespace
