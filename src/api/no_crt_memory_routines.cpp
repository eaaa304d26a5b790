// The C runtime's memset, memcpy and memmove, which the compiler may emit
// calls to (for copying and clearing records). The module links no C
// runtime, so they are ours. GCC builds this file with loop pattern
// recognition off, or these loops would become calls to themselves.
#include <cstddef>

#if defined(_MSC_VER)
// MSVC treats these as intrinsics and refuses a definition unless told that
// here they are functions.
#pragma function(memset, memcpy, memmove)
#endif

extern "C" {

void* memset(void* target, int value, size_t count) {
  auto* bytes = static_cast<unsigned char*>(target);
  while (count-- > 0) *bytes++ = static_cast<unsigned char>(value);
  return target;
}

void* memcpy(void* target, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  while (count-- > 0) *to++ = *from++;
  return target;
}

void* memmove(void* target, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    while (count-- > 0) *to++ = *from++;
  } else {
    while (count-- > 0) to[count] = from[count];
  }
  return target;
}

}  // extern "C"
