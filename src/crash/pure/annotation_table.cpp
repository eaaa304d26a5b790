/*
 * Checks annotation pairs, looks keys up and builds a changed copy of a table. Lookup and change
 * both scan the used slots in order and compare keys byte by byte. ApplyAnnotation checks neither
 * key nor value, so a caller runs the validity and fit checks first, then passes a second table to
 * receive the result.
 */
#include "crash/pure/annotation_table.h"

#include "crash/pure/utf8_check.h"

namespace {

// A byte of 0x80 or above fails either way: as a signed char it is negative, as an unsigned one it
// is above '~'.
bool IsKeyCharacter(char c) { return c > ' ' && c <= '~' && c != '"' && c != '='; }

bool SameKey(const AnnotationPair& pair, const char* key, size_t keyLength) {
  if (pair.KeyLength != keyLength) return false;
  for (size_t i = 0; i < keyLength; ++i) {
    if (pair.Key[i] != key[i]) return false;
  }
  return true;
}

// Only the bytes in use: a slot's tail may hold what an earlier pair left.
void CopyPair(const AnnotationPair& from, AnnotationPair& to) {
  to.KeyLength = from.KeyLength;
  to.ValueLength = from.ValueLength;
  for (uint32_t i = 0; i < from.KeyLength; ++i) to.Key[i] = from.Key[i];
  for (uint32_t i = 0; i < from.ValueLength; ++i) to.Value[i] = from.Value[i];
}

void FillPair(AnnotationPair& pair, const char* key, size_t keyLength, const char* value,
              size_t valueLength) {
  pair.KeyLength = static_cast<uint32_t>(keyLength);
  pair.ValueLength = static_cast<uint32_t>(valueLength);
  for (size_t i = 0; i < keyLength; ++i) pair.Key[i] = key[i];
  for (size_t i = 0; i < valueLength; ++i) pair.Value[i] = value[i];
}

}  // namespace

bool IsValidAnnotationKey(const char* key, size_t length) {
  if (length == 0 || length > kAnnotationKeyLimit) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsKeyCharacter(key[i])) return false;
  }
  return true;
}

bool IsWellFormedPair(const AnnotationPair& pair) {
  // The length is checked before the value is read, so a torn ValueLength never sends the UTF-8
  // check past the array.
  return pair.ValueLength >= 1 && pair.ValueLength <= kAnnotationValueLimit &&
         IsValidAnnotationKey(pair.Key, pair.KeyLength) &&
         IsValidUtf8(pair.Value, pair.ValueLength);
}

uint32_t FindAnnotation(const AnnotationTable& table, const char* key, size_t keyLength) {
  const uint32_t count = PairsInUse(table);
  for (uint32_t i = 0; i < count; ++i) {
    if (SameKey(table.Pairs[i], key, keyLength)) return i;
  }
  return kAnnotationLimit;
}

bool AnnotationFits(const AnnotationTable& table, const char* key, size_t keyLength) {
  return PairsInUse(table) < kAnnotationLimit ||
         FindAnnotation(table, key, keyLength) != kAnnotationLimit;
}

void ApplyAnnotation(const AnnotationTable& from, AnnotationTable& to, const char* key,
                     size_t keyLength, const char* value, size_t valueLength) {
  const uint32_t count = PairsInUse(from);
  uint32_t kept = 0;
  bool placed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const AnnotationPair& pair = from.Pairs[i];
    // With A, B, C in `from`, setting B gives A, B, C with B's new value, and removing it gives A,
    // C; `kept` never runs ahead of `i`.
    if (!SameKey(pair, key, keyLength)) {
      CopyPair(pair, to.Pairs[kept++]);
    } else if (valueLength > 0) {
      FillPair(to.Pairs[kept++], key, keyLength, value, valueLength);
      placed = true;
    }
  }
  // A new key on a full table is dropped here rather than written past the last slot.
  if (!placed && valueLength > 0 && kept < kAnnotationLimit) {
    FillPair(to.Pairs[kept++], key, keyLength, value, valueLength);
  }
  to.Count = kept;
}
