#include "api/settings.h"

#include "crash/pure/string_bounds.h"
#include "crash/report_process/report_process.h"
#include "crash/state/crash_state.h"
#include "platform/win32_platform.h"

namespace {

// An owned copy of `path`, or null when it is null, empty, too long or no
// memory is left.
char16_t* CopyPathArgument(const char16_t* path) {
  if (path == nullptr) return nullptr;
  const size_t length = BoundedLength(path, kPathArgumentLimit);
  if (length == 0 || length == kPathArgumentLimit) return nullptr;
  auto* copy = static_cast<char16_t*>(AllocateMemory((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) copy[i] = path[i];
  copy[length] = u'\0';
  return copy;
}

void SwapInSetting(char16_t*& setting, PlatformLock& lock, char16_t* copy) {
  TakeLock(lock);
  char16_t* const old = setting;
  setting = copy;
  ReleaseLock(lock);
  // No reader keeps the old string past the lock, so it can go now.
  ReleaseMemory(old);
}

void ReplacePathSetting(char16_t*& setting, PlatformLock& lock, const char16_t* path) {
  SwapInSetting(setting, lock, CopyPathArgument(path));
  // The report process's handler reads the settings from the section.
  PublishReportProcessSettings();
}

void ReplacePathSettingAnsi(char16_t*& setting, PlatformLock& lock, const char* path) {
  char16_t converted[kPathArgumentLimit];
  ReplacePathSetting(setting, lock, WidenPathArgument(path, converted));
}

}  // namespace

const char16_t* WidenPathArgument(const char* path, char16_t (&converted)[kPathArgumentLimit]) {
  const char16_t* wide = nullptr;
  if (path != nullptr) {
    // No more bytes than 260 units can take in this code page: an
    // unterminated buffer is never read past what a 259-unit path needs.
    const size_t limit = kPathArgumentLimit * AnsiBytesPerUnit();
    const size_t bytes = BoundedLength(path, limit);
    const uint32_t units = bytes == limit ? 0
                                          : ConvertAnsiToUtf16(path, static_cast<uint32_t>(bytes),
                                                               converted, kPathArgumentLimit);
    // 260 units leave no room for the NUL: too long, like its UTF-16 twin.
    if (units > 0 && units < kPathArgumentLimit) {
      converted[units] = u'\0';
      wide = converted;
    }
  }
  return wide;
}

void ReplaceLogFilePath(const char16_t* path) {
  ReplacePathSetting(TheCrashState.LogFilePath, TheCrashState.LogLock, path);
}

void ReplaceDumpDirectory(const char16_t* path) {
  ReplacePathSetting(TheCrashState.DumpDirectory, TheCrashState.DumpLock, path);
}

void ReplaceLogFilePathAnsi(const char* path) {
  ReplacePathSettingAnsi(TheCrashState.LogFilePath, TheCrashState.LogLock, path);
}

void ReplaceDumpDirectoryAnsi(const char* path) {
  ReplacePathSettingAnsi(TheCrashState.DumpDirectory, TheCrashState.DumpLock, path);
}

void ReplaceMiniDumpType(uint32_t type) {
  TakeLock(TheCrashState.DumpLock);
  TheCrashState.MiniDumpType = type;
  ReleaseLock(TheCrashState.DumpLock);
  PublishReportProcessSettings();
}
