/*
 * Walks the line once and copies its arguments back to back into one storage, each ended by a NUL,
 * with the argument pointers aimed into that storage. When the storage is full, Put drops units
 * and sets Full, and the split runs on to report it at the end. ArgumentsStart passes over the
 * program's name by the same rule but copies nothing.
 */
#include "upload/pure/command_line_split.h"

#include "crash/pure/string_bounds.h"

namespace {

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

struct Output {
  char16_t* Storage;
  size_t Capacity;
  size_t Length;
  bool Full;
};

void Put(Output& out, char16_t unit) {
  if (out.Length < out.Capacity) {
    out.Storage[out.Length++] = unit;
  } else {
    out.Full = true;
  }
}

}  // namespace

bool SplitCommandLine(const char16_t* line, size_t limit, char16_t* storage, size_t capacity,
                      const char16_t** arguments, size_t mostArguments, size_t& count) {
  count = 0;
  if (line == nullptr || mostArguments == 0) return false;
  const size_t length = BoundedLength(line, limit);
  // A length equal to the limit means that no NUL was found before it.
  if (length == limit) return false;
  Output out{storage, capacity, 0, false};
  size_t at = 0;

  // The program's name: no backslash is special in it.
  arguments[count++] = storage;
  if (line[0] == u'"') {
    for (at = 1; at < length && line[at] != u'"'; ++at) Put(out, line[at]);
    if (at < length) ++at;
  } else {
    for (; at < length && !IsBlank(line[at]); ++at) Put(out, line[at]);
  }
  Put(out, u'\0');

  for (;;) {
    while (at < length && IsBlank(line[at])) ++at;
    if (at >= length) break;
    if (count == mostArguments) return false;
    arguments[count++] = storage + out.Length;
    // Quotes switch this on and off within an argument without ending it: a"b c"d gives the one
    // argument ab cd, and a bare "" gives an empty one.
    bool quoted = false;
    while (at < length && (quoted || !IsBlank(line[at]))) {
      if (line[at] == u'\\') {
        size_t backslashes = 0;
        while (at < length && line[at] == u'\\') {
          ++backslashes;
          ++at;
        }
        if (at < length && line[at] == u'"') {
          for (size_t i = 0; i < backslashes / 2; ++i) Put(out, u'\\');
          // Three backslashes and a quote give one backslash and a quote of the text, consumed
          // here. After two, the quote is left for the next pass, which opens or closes with it.
          if (backslashes % 2 == 1) {
            Put(out, u'"');
            ++at;
          }
        } else {
          for (size_t i = 0; i < backslashes; ++i) Put(out, u'\\');
        }
      } else if (line[at] == u'"') {
        // Inside quotes, "" is a quote of the text and the quotes go on.
        if (quoted && at + 1 < length && line[at + 1] == u'"') {
          Put(out, u'"');
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        Put(out, line[at++]);
      }
    }
    Put(out, u'\0');
  }
  // On false the pointers must not be used: texts may be cut short or lack their NUL.
  return !out.Full;
}

size_t ArgumentsStart(const char16_t* line, size_t limit) {
  if (line == nullptr) return 0;
  const size_t length = BoundedLength(line, limit);
  size_t at = 0;
  if (length > 0 && line[0] == u'"') {
    for (at = 1; at < length && line[at] != u'"'; ++at) {
    }
    if (at < length) ++at;
  } else {
    while (at < length && !IsBlank(line[at])) ++at;
  }
  while (at < length && IsBlank(line[at])) ++at;
  return at;
}
