// The handler's command line: what the host makes is what the handler
// accepts, and the handler refuses every line a host does not make.
#include "crash/pure/handler_command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace {

constexpr uint64_t kLargest32 = 0xFFFFFFFFu;
constexpr HandlerHandles kHandles{0x1a4, 0x1a8, 0x1ac, 0x1b0};
const std::u16string kPath = u"C:\\Program Files\\App\\Handler.exe";
const std::u16string kLine =
    u"\"C:\\Program Files\\App\\Handler.exe\" orvanthel-handler 1 1a4 1a8 1ac 1b0";

TEST(HandlerCommandLine, FormatsWhatTheHandlerParses) {
  char16_t line[kHandlerCommandLineCapacity];
  ASSERT_TRUE(FormatHandlerCommandLine(line, kPath.c_str(), 1, kHandles));
  EXPECT_EQ(std::u16string(line), kLine);
  HandlerHandles parsed{};
  ASSERT_EQ(ParseHandlerCommandLine(ExactCopy(kLine).get(), 1, kLargest32, parsed),
            CommandLineVerdict::Accepted);
  EXPECT_EQ(parsed.Section, kHandles.Section);
  EXPECT_EQ(parsed.Host, kHandles.Host);
  EXPECT_EQ(parsed.Work, kHandles.Work);
  EXPECT_EQ(parsed.Done, kHandles.Done);
}

TEST(HandlerCommandLine, Formats64BitHandlesAndRefusesUnusablePaths) {
  char16_t line[kHandlerCommandLineCapacity];
  const HandlerHandles wide{0xfffffffffffffff0u, 4, 8, 12};
  ASSERT_TRUE(FormatHandlerCommandLine(line, u"h.exe", 12, wide));
  EXPECT_EQ(std::u16string(line), u"\"h.exe\" orvanthel-handler 12 fffffffffffffff0 4 8 c");
  for (const std::u16string& path :
       {std::u16string(), std::u16string(u"a\"b.exe"), Repeat(u'x', 260)}) {
    EXPECT_FALSE(FormatHandlerCommandLine(line, path.c_str(), 1, kHandles));
    EXPECT_EQ(line[0], u'\0');
  }
  EXPECT_FALSE(FormatHandlerCommandLine(line, nullptr, 1, kHandles));
  // The longest path still fits with the widest handles.
  const std::u16string longest = Repeat(u'x', 259);
  EXPECT_TRUE(FormatHandlerCommandLine(line, longest.c_str(), 0xFFFFFFFFu, wide));
}

TEST(HandlerCommandLine, TellsAnotherVersion) {
  HandlerHandles parsed{1, 1, 1, 1};
  const std::u16string line = u"\"h.exe\" orvanthel-handler 2 1a4 1a8 1ac 1b0";
  EXPECT_EQ(ParseHandlerCommandLine(ExactCopy(line).get(), 1, kLargest32, parsed),
            CommandLineVerdict::OtherVersion);
  EXPECT_EQ(parsed.Section, 0u);
  EXPECT_EQ(parsed.Done, 0u);
}

// Each a line that no host makes.
const char16_t* const kMalformed[] = {
    u"",
    u"h.exe orvanthel-handler 1 1a4 1a8 1ac 1b0",                    // path unquoted
    u"\"\" orvanthel-handler 1 1a4 1a8 1ac 1b0",                     // empty path
    u"\"h.exe orvanthel-handler 1 1a4 1a8 1ac 1b0",                  // unterminated quote
    u"\"h.exe\"  orvanthel-handler 1 1a4 1a8 1ac 1b0",               // two spaces
    u"\"h.exe\" orvanthel-handlers 1 1a4 1a8 1ac 1b0",               // another word
    u"\"h.exe\" Orvanthel-handler 1 1a4 1a8 1ac 1b0",                // its case
    u"\"h.exe\" orvanthel-handler 01 1a4 1a8 1ac 1b0",               // a leading zero
    u"\"h.exe\" orvanthel-handler 99999999999 1a4 1a8 1ac 1b0",      // past 32 bits
    u"\"h.exe\" orvanthel-handler 1 1a4 1a8 1ac",                    // a handle short
    u"\"h.exe\" orvanthel-handler 1 1a4 1a8 1ac 1b0 1b4",            // one too many
    u"\"h.exe\" orvanthel-handler 1 1a4 1a8 1ac 1b0 ",               // trailing space
    u"\"h.exe\" orvanthel-handler 1 1A4 1a8 1ac 1b0",                // upper case
    u"\"h.exe\" orvanthel-handler 1 01a4 1a8 1ac 1b0",               // leading zero
    u"\"h.exe\" orvanthel-handler 1 0 1a8 1ac 1b0",                  // a null handle
    u"\"h.exe\" orvanthel-handler 1 1a5 1a8 1ac 1b0",                // not a multiple of 4
    u"\"h.exe\" orvanthel-handler 1 1a4 1a4 1ac 1b0",                // the same twice
    u"\"h.exe\" orvanthel-handler 1 100000000 1a8 1ac 1b0",          // past the largest
    u"\"h.exe\" orvanthel-handler 1 10000000000000000 1a8 1ac 1b0",  // 17 digits
    u"\"h.exe\" orvanthel-handler 1 -1a4 1a8 1ac 1b0",
    u"\"h.exe\" orvanthel-handler 1 0x1a4 1a8 1ac 1b0",
    u"\"h.exe\" orvanthel-handler 1 1a4\t1a8 1ac 1b0",
};

TEST(HandlerCommandLine, RefusesWhatNoHostMakes) {
  for (const char16_t* line : kMalformed) {
    HandlerHandles parsed{1, 1, 1, 1};
    const std::u16string text(line);
    EXPECT_EQ(ParseHandlerCommandLine(ExactCopy(text).get(), 1, kLargest32, parsed),
              CommandLineVerdict::Malformed)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(parsed.Section, 0u);
    EXPECT_EQ(parsed.Host, 0u);
  }
  HandlerHandles parsed{};
  EXPECT_EQ(ParseHandlerCommandLine(nullptr, 1, kLargest32, parsed), CommandLineVerdict::Malformed);
}

TEST(HandlerCommandLine, ReadsNoFurtherThanItsCapacity) {
  // No NUL within the capacity: refused without a read past it (the copy
  // ends exactly there, under AddressSanitizer).
  const std::u16string line =
      u"\"h.exe\" orvanthel-handler 1 1a4 1a8 1ac 1b0" + Repeat(u' ', kHandlerCommandLineCapacity);
  auto copy = std::make_unique<char16_t[]>(kHandlerCommandLineCapacity);
  std::copy_n(line.begin(), kHandlerCommandLineCapacity, copy.get());
  HandlerHandles parsed{};
  EXPECT_EQ(ParseHandlerCommandLine(copy.get(), 1, kLargest32, parsed),
            CommandLineVerdict::Malformed);
}

}  // namespace
