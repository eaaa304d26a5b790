/*
 * Reads a file in 64 KB chunks through the Win32 API into a string, which may hold null bytes.
 */
#include "common/test_files.h"

#include <windows.h>

std::string ReadFileBytes(const std::wstring& path, bool* exists) {
  // FILE_SHARE_WRITE lets the open succeed while another handle is still writing the file.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (exists != nullptr) *exists = file != INVALID_HANDLE_VALUE;
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}
