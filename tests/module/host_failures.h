// Failure reporting shared by the module's test hosts: each failure is
// printed as it is found, and the host's exit code says whether there was any.
#pragma once

#include <cstdarg>
#include <cstdio>

inline int g_failures = 0;

inline void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "FAIL: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  va_end(args);
  ++g_failures;
}
