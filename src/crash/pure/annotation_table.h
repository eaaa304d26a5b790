// The host's annotations: up to 64 pairs of a key and a UTF-8 value, which
// every dump carries in a stream of its own and every record of format 1 in
// lines of its own. The table is a plain aggregate of fixed layout, the same
// on x86 and x64 (no pointer, no padding that differs), so that a process of
// either bitness can read it from another process's memory and hand it to the
// same formatters.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAnnotationLimit = 64;
constexpr size_t kAnnotationKeyLimit = 64;      // bytes
constexpr size_t kAnnotationValueLimit = 1024;  // bytes

struct AnnotationPair {
  uint32_t KeyLength;    // 1 to kAnnotationKeyLimit
  uint32_t ValueLength;  // 1 to kAnnotationValueLimit
  char Key[kAnnotationKeyLimit];
  char Value[kAnnotationValueLimit];  // UTF-8, no NUL
};

// Pairs[0] to Pairs[Count - 1], in the order their keys were first set.
struct AnnotationTable {
  uint32_t Count;
  AnnotationPair Pairs[kAnnotationLimit];
};

static_assert(sizeof(AnnotationPair) == 8 + kAnnotationKeyLimit + kAnnotationValueLimit,
              "a pair has no padding");
static_assert(sizeof(AnnotationTable) == 4 + kAnnotationLimit * sizeof(AnnotationPair),
              "the table has no padding");

// A key is 1 to 64 printable ASCII characters other than space, '"' and '='
// (so "sentry[tags][channel]" is one), so that it prints as it is.
bool IsValidAnnotationKey(const char* key, size_t length);

// A pair as the formatters take it: its lengths within the limits, its key
// valid and its value valid UTF-8. A table read from another process, or a
// torn copy, may hold others; they are left out.
bool IsWellFormedPair(const AnnotationPair& pair);

// The pairs a formatter looks at: Count, but never more than the table holds.
constexpr uint32_t PairsInUse(const AnnotationTable& table) {
  return table.Count < kAnnotationLimit ? table.Count : kAnnotationLimit;
}

// The index of `key` in the table, or kAnnotationLimit when it is not there.
uint32_t FindAnnotation(const AnnotationTable& table, const char* key, size_t keyLength);

// True when setting `key` to a value (not removing it) fits the table: the
// key is there already, or a slot is free.
bool AnnotationFits(const AnnotationTable& table, const char* key, size_t keyLength);

// Writes into `to` the pairs of `from` with `key` set to `value`, in place
// where the key was, or last when it is new; a `valueLength` of 0 leaves the
// key out. The key and the value are valid and the change fits (the caller
// checked); `to` is not `from`.
void ApplyAnnotation(const AnnotationTable& from, AnnotationTable& to, const char* key,
                     size_t keyLength, const char* value, size_t valueLength);
