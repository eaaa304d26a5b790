// Text of the host's in a record: the record is 8-bit ASCII, one field a
// line, so a byte that could end a line, a field or the record's own quotes
// is written as an escape. Printable ASCII (0x20 to 0x7E) stands as it is but
// for two: '\' becomes "\\" and '"' becomes "\"". Every other byte becomes
// "\x" and its two lower-case hexadecimal digits ("\x0d", "\xc3").
#pragma once

#include <cstddef>

// The most bytes that one byte becomes.
constexpr size_t kEscapedBytesPerByte = 4;

// The length of the `length` bytes of `text` once escaped.
size_t EscapedLength(const char* text, size_t length);

// Writes `text` escaped into `buffer`, without a NUL, when all of it fits in
// `capacity` bytes, and returns its length; otherwise writes nothing and
// returns 0 (so a line is written whole or not at all).
size_t EscapeForRecord(const char* text, size_t length, char* buffer, size_t capacity);

// Writes `text` escaped into `buffer`, which holds EscapedLength(text,
// length) bytes, for a caller that has counted them already.
void WriteEscaped(const char* text, size_t length, char* buffer);
