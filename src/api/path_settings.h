// Replacing a stored path setting (the log file, the dump directory).
#pragma once

#include "../platform/win32_platform.h"

// The longest path argument examined, NUL included; 1 to 259 units are kept.
constexpr size_t kPathArgumentLimit = 260;

// Copies `path` first, with no lock held, so that a bad pointer from the host
// faults before any lock is taken and leaves the setting as it was. Then
// swaps the copy in under `lock` and releases the old one. A null, empty or
// too long path, or a failed allocation, leaves the setting null.
void ReplacePathSetting(char16_t*& setting, PlatformLock& lock, const char16_t* path);

// The same for a path in the ANSI code page, converted to UTF-16 first.
void ReplacePathSettingAnsi(char16_t*& setting, PlatformLock& lock, const char* path);
