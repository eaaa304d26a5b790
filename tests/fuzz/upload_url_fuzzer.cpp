// ParseUploadUrl on any units: it reads nothing past the NUL or the bound,
// and what it takes is what the rules allow.
//
// Input: the URL's units, two bytes each, little-endian (a NUL ends it).
// Properties: a URL taken is printable ASCII throughout, starts with its
// scheme, has its host and target inside it, and an http one names a
// loopback host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crash/pure/upload_url.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::u16string text;
  while (!in.AtEnd() && text.size() < kUploadUrlCapacity + 8) {
    const char16_t unit = in.U16();
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  const std::unique_ptr<char16_t[]> heap = HeapString(text);
  UploadUrl url{};
  if (!ParseUploadUrl(heap.get(), url)) return 0;

  FUZZ_CHECK(text.size() < kUploadUrlCapacity && url.Length == text.size());
  for (char16_t unit : text) FUZZ_CHECK(unit > u' ' && unit <= u'~' && unit != u'\\');
  FUZZ_CHECK(text.find(u'@', 0) == std::u16string::npos ||
             text.find(u'@') >= url.PathAndQuery.Start);
  FUZZ_CHECK(text.find(u'#') == std::u16string::npos);
  FUZZ_CHECK(url.Host.Length > 0 && url.Host.Start + url.Host.Length <= url.PathAndQuery.Start);
  FUZZ_CHECK(url.PathAndQuery.Start + url.PathAndQuery.Length == text.size());
  FUZZ_CHECK(url.Port != 0);
  if (!url.Secure) {
    std::u16string host = text.substr(url.Host.Start, url.Host.Length);
    for (char16_t& unit : host) {
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    FUZZ_CHECK(host == u"127.0.0.1" || host == u"localhost" || host == u"::1");
  }
  char16_t target[kUploadUrlCapacity + 1];
  FUZZ_CHECK(BuildRequestTarget(heap.get(), url, target, kUploadUrlCapacity + 1));
  FUZZ_CHECK(target[0] == u'/');
  return 0;
}
