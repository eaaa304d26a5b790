// A Windows command line split into its arguments as the C runtime and
// CommandLineToArgvW split it, for a program that links neither: the
// program's name runs to the next space or tab, or between its quotes;
// after it, arguments are separated by spaces and tabs outside quotes, 2n
// backslashes before a quote give n and the quote opens or closes, 2n+1
// give n and a quote of the text, and other backslashes stand as they are.
#pragma once

#include <cstddef>

// Splits `line` (NUL-terminated within `limit` units) into `arguments`,
// each a NUL-terminated text in `storage`. False when the line has no NUL
// within `limit`, or its arguments do not fit in `storage` or in
// `mostArguments`.
bool SplitCommandLine(const char16_t* line, size_t limit, char16_t* storage, size_t capacity,
                      const char16_t** arguments, size_t mostArguments, size_t& count);

// Where the arguments after the program's name begin in `line`: past the
// name and the blanks after it (at most `limit` units looked at).
size_t ArgumentsStart(const char16_t* line, size_t limit);
