// The parts of a checked URL that a request needs, apart from the check
// itself, which the module links for its setter and these the handler alone.
#include "crash/pure/upload_url.h"

bool BuildRequestTarget(const char16_t* text, const UploadUrl& url, char16_t* buffer,
                        size_t capacity) {
  const bool needsSlash = url.PathAndQuery.Length == 0 || text[url.PathAndQuery.Start] == u'?';
  const size_t needed = url.PathAndQuery.Length + (needsSlash ? 1 : 0) + 1;
  if (capacity < needed) return false;
  size_t out = 0;
  if (needsSlash) buffer[out++] = u'/';
  for (size_t i = 0; i < url.PathAndQuery.Length; ++i) {
    buffer[out++] = text[url.PathAndQuery.Start + i];
  }
  buffer[out] = u'\0';
  return true;
}

bool CopyUrlHost(const char16_t* text, const UploadUrl& url, char16_t* buffer, size_t capacity) {
  if (capacity < url.Host.Length + 1) return false;
  for (size_t i = 0; i < url.Host.Length; ++i) buffer[i] = text[url.Host.Start + i];
  buffer[url.Host.Length] = u'\0';
  return true;
}
