// Upload URLs: which are taken, and what a request is made of.
#include "crash/pure/upload_url.h"

#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace {

struct TakenCase {
  const char16_t* Url;
  bool Secure;
  uint16_t Port;
  const char16_t* Host;
  const char16_t* Target;
};

const TakenCase kTaken[] = {
    {u"https://o0.ingest.sentry.io/api/7/minidump/?sentry_key=abc123", true, 443,
     u"o0.ingest.sentry.io", u"/api/7/minidump/?sentry_key=abc123"},
    {u"HTTPS://Submit.Backtrace.io/universe/0123abcd/minidump", true, 443, u"Submit.Backtrace.io",
     u"/universe/0123abcd/minidump"},
    {u"https://crash.example.com:8443", true, 8443, u"crash.example.com", u"/"},
    {u"https://crash.example.com?key=1", true, 443, u"crash.example.com", u"/?key=1"},
    {u"https://10.1.2.3:1/submit", true, 1, u"10.1.2.3", u"/submit"},
    {u"https://[2001:db8::7]:65535/x", true, 65535, u"2001:db8::7", u"/x"},
    {u"http://127.0.0.1:8080/upload?k=%7Ea", false, 8080, u"127.0.0.1", u"/upload?k=%7Ea"},
    {u"http://localhost/", false, 80, u"localhost", u"/"},
    {u"http://LOCALHOST:9/", false, 9, u"LOCALHOST", u"/"},
    {u"http://[::1]:5000/post", false, 5000, u"::1", u"/post"},
    {u"https://a-b.c-d.example/p;x=1/q@r:s!$&'()*+,=~", true, 443, u"a-b.c-d.example",
     u"/p;x=1/q@r:s!$&'()*+,=~"},
};

TEST(UploadUrlTest, TakesUrlsOfEveryAllowedShape) {
  for (const TakenCase& c : kTaken) {
    SCOPED_TRACE(std::u16string(c.Url).size());
    const auto copy = ExactCopy(std::u16string(c.Url));
    UploadUrl url{};
    ASSERT_TRUE(ParseUploadUrl(copy.get(), url));
    EXPECT_EQ(url.Secure, c.Secure);
    EXPECT_EQ(url.Port, c.Port);
    char16_t host[300];
    ASSERT_TRUE(CopyUrlHost(copy.get(), url, host, 300));
    EXPECT_EQ(std::u16string(host), std::u16string(c.Host));
    char16_t target[kUploadUrlCapacity + 1];
    ASSERT_TRUE(BuildRequestTarget(copy.get(), url, target, kUploadUrlCapacity + 1));
    EXPECT_EQ(std::u16string(target), std::u16string(c.Target));
  }
}

const char16_t* const kRefused[] = {
    u"",
    u"ftp://crash.example.com/",
    u"https:/crash.example.com/",
    u"https//crash.example.com/",
    u"crash.example.com/upload",
    u"https://",
    u"https:///path",
    u"http://crash.example.com/upload",  // http to a host that is not loopback
    u"http://127.0.0.2/",                // only 127.0.0.1 itself
    u"http://127.0.0.1.example.com/",
    u"http://localhost.example.com/",
    u"http://[::2]/",
    u"http://localhost@crash.example.com/",  // userinfo: shows one host, goes to another
    u"http://127.0.0.1:80@crash.example.com/",
    u"https://user:secret@crash.example.com/",
    u"https://crash.example.com/a b",     // a space
    u"https://crash.example.com/a\tb",    // a control
    u"https://crash.example.com/\u00e9",  // past ASCII
    u"https://crash.example.com\\@evil.example/",
    u"https://crash.example.com/x#fragment",
    u"https://crash.example.com#",
    u"https://crash.example.com:/",  // an empty port
    u"https://crash.example.com:0/",
    u"https://crash.example.com:65536/",
    u"https://crash.example.com:123456/",
    u"https://crash.example.com:+80/",
    u"https://crash.example.com:8a/",
    u"https://crash..example.com/",
    u"https://.crash.example.com/",
    u"https://crash.example.com./",
    u"https://-crash.example.com/",
    u"https://crash-.example.com/",
    u"https://crash_host.example.com/",
    u"https://crash.example.com%2e/",
    u"https://[::1/",
    u"https://[]/",
    u"https://[g::1]/",
    u"https://[::1]x/",
    u"https://crash.example.com/%",
    u"https://crash.example.com/%4",
    u"https://crash.example.com/%zz",
    u"https://crash.example.com/a\"b",
    u"https://crash.example.com/a<b>",
    u"https://crash.example.com/a{b}|^`",
    u"https://crash.example.com/[x]",
};

TEST(UploadUrlTest, RefusesEverythingElse) {
  for (const char16_t* text : kRefused) {
    const std::u16string copyText(text);
    SCOPED_TRACE(std::string(copyText.begin(), copyText.end()));
    const auto copy = ExactCopy(copyText);
    UploadUrl url{};
    EXPECT_FALSE(ParseUploadUrl(copy.get(), url));
  }
  UploadUrl url{};
  EXPECT_FALSE(ParseUploadUrl(nullptr, url));
}

TEST(UploadUrlTest, LengthIsBoundedWithoutReadingPastTheBound) {
  // 2,047 units are taken; 2,048 without a NUL among them are not, and no
  // unit past them is read (AddressSanitizer would say so).
  const std::u16string stem = u"https://crash.example.com/";
  const std::u16string longest = stem + Repeat(u'a', kUploadUrlCapacity - 1 - stem.size());
  UploadUrl url{};
  EXPECT_TRUE(ParseUploadUrl(ExactCopy(longest).get(), url));
  EXPECT_EQ(url.Length, kUploadUrlCapacity - 1);
  const std::u16string tooLong = longest + u"a";
  auto unterminated = std::make_unique<char16_t[]>(tooLong.size());
  std::copy(tooLong.begin(), tooLong.end(), unterminated.get());
  EXPECT_FALSE(ParseUploadUrl(unterminated.get(), url));
}

TEST(UploadUrlTest, TargetAndHostRefuseBuffersTooSmall) {
  const auto copy = ExactCopy(std::u16string(u"https://crash.example.com/abc"));
  UploadUrl url{};
  ASSERT_TRUE(ParseUploadUrl(copy.get(), url));
  char16_t buffer[5];
  EXPECT_FALSE(BuildRequestTarget(copy.get(), url, buffer, 4));
  EXPECT_TRUE(BuildRequestTarget(copy.get(), url, buffer, 5));
  EXPECT_EQ(std::u16string(buffer), u"/abc");
  char16_t host[17];
  EXPECT_FALSE(CopyUrlHost(copy.get(), url, host, 17));
}

}  // namespace
