#include "api/annotation_setting.h"

#include "crash/pure/annotation_table.h"
#include "crash/pure/utf8_check.h"
#include "crash/state/annotation_store.h"

namespace {

// Copies `text` up to its NUL, reading each byte once, into `copy`, which
// holds `limit` bytes; returns the length, or `limit` when no NUL came first
// (too long).
size_t CopyUpToNul(const char* text, char* copy, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    const char c = text[i];
    if (c == '\0') return i;
    copy[i] = c;
  }
  return limit;
}

}  // namespace

// The caller's strings are read once, into copies of our own, before any
// lock: a bad pointer faults in the caller's thread with nothing held, and
// what is checked is what is stored, whatever the caller's memory does next.
int ReplaceAnnotation(const char* key, const char* value) {
  if (key == nullptr) return 0;
  char keyCopy[kAnnotationKeyLimit + 1];
  const size_t keyLength = CopyUpToNul(key, keyCopy, sizeof keyCopy);
  if (!IsValidAnnotationKey(keyCopy, keyLength)) return 0;

  char valueCopy[kAnnotationValueLimit + 1];
  size_t valueLength = 0;
  if (value != nullptr) {
    valueLength = CopyUpToNul(value, valueCopy, sizeof valueCopy);
    if (valueLength > kAnnotationValueLimit || !IsValidUtf8(valueCopy, valueLength)) return 0;
  }
  return StoreAnnotation(keyCopy, keyLength, valueCopy, valueLength) ? 1 : 0;
}
