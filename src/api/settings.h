// The host's settings: the log file, the dump directory (each in UTF-16 and
// in the ANSI code page) and the dump type.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest path argument examined, NUL included; 1 to 259 units are kept.
constexpr size_t kPathArgumentLimit = 260;

// Each path setter copies the caller's string first, with no lock held, so
// that a bad pointer from the host faults before any lock is taken and leaves
// the setting as it was. Then it swaps the copy in under the setting's lock
// and releases the old one. A null, empty or too long path, or a failed
// allocation, leaves the setting null.
void ReplaceLogFilePath(const char16_t* path);
void ReplaceDumpDirectory(const char16_t* path);

// The same for a path in the ANSI code page, converted to UTF-16 first.
void ReplaceLogFilePathAnsi(const char* path);
void ReplaceDumpDirectoryAnsi(const char* path);

// A path in the ANSI code page as UTF-16 in `converted`, NUL-terminated:
// null when it is null, empty, too long or cannot be converted.
const char16_t* WidenPathArgument(const char* path, char16_t (&converted)[kPathArgumentLimit]);

// Any value, handed to the next dumps unchanged.
void ReplaceMiniDumpType(uint32_t type);
