/*
 * Converts in two passes, the first measuring the bytes and the second filling a string of that
 * size.
 */
#include "common/utf8_text.h"

#include <windows.h>

std::string Utf8(const std::wstring& text) {
  // WideCharToMultiByte fails on a length of zero.
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}
