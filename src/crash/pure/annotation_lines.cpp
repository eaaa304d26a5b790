/*
 * Turns a table of annotations into text lines, one for each well-formed pair that fits. A line's
 * exact length is worked out before a byte of it is written, so the copying steps need no bounds
 * checks of their own.
 */
#include "crash/pure/annotation_lines.h"

#include "crash/pure/record_escape.h"

namespace {

constexpr char kLineStart[] = "    annotation ";

size_t Put(char* buffer, size_t at, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[at + i] = text[i];
  return at + length;
}

}  // namespace

size_t FormatAnnotationLines(char* buffer, size_t capacity, const AnnotationTable& table) {
  if (capacity == 0) return 0;
  size_t length = 0;
  const uint32_t count = PairsInUse(table);
  for (uint32_t i = 0; i < count; ++i) {
    const AnnotationPair& pair = table.Pairs[i];
    if (!IsWellFormedPair(pair)) continue;
    const size_t value = EscapedLength(pair.Value, pair.ValueLength);
    // A key of 2 bytes and a value of 5 that needs no escapes give 15 + 2 + 2 + 5 + 3 = 27.
    const size_t line = sizeof kLineStart - 1 + pair.KeyLength + 2 + value + 3;
    // The NUL stays after the last whole line.
    if (line >= capacity - length) break;
    size_t at = Put(buffer, length, kLineStart, sizeof kLineStart - 1);
    at = Put(buffer, at, pair.Key, pair.KeyLength);
    at = Put(buffer, at, "=\"", 2);
    WriteEscaped(pair.Value, pair.ValueLength, buffer + at);
    at += value;
    length = Put(buffer, at, "\"\r\n", 3);
  }
  buffer[length] = '\0';
  return length;
}
