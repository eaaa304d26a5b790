#include "common/whole_lines.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void PrintLine(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  // Whatever the C runtime holds of earlier output goes first.
  std::fflush(stdout);
  const DWORD bytes = length < static_cast<int>(sizeof line) ? static_cast<DWORD>(length)
                                                             : static_cast<DWORD>(sizeof line - 1);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, bytes, &written, nullptr);
}
