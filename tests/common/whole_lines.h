// Lines of a test host's standard output, each written whole: formatted
// first, then handed to the system in one write, so that another thread's
// line (the loader fixture prints from a DllMain on a thread of its own)
// falls between two lines and never inside one, where the C runtime's
// unbuffered printf would let it in between the pieces of a line.
#pragma once

// The C runtime's own format rules (MinGW's, as its headers name them).
#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define ORVANTHEL_PRINTF_LIKE __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define ORVANTHEL_PRINTF_LIKE
#endif

// Prints one line (the format ends it with '\n') of up to 1,023 bytes.
void PrintLine(const char* format, ...) ORVANTHEL_PRINTF_LIKE;
