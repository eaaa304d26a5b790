// The seven functions that a host calls. Each is a thin door to the crash
// state; none raises, and none reports anything beyond registration's 1 and 0.
#include "../../include/Quendrix.Orvanthel.Framework.Native.h"
#include "../crash/crash_state.h"
#include "module_lifecycle.h"
#include "path_settings.h"

extern "C" {

int WINAPI RegisterExceptionHandler(void) { return ArmCrashHandler(); }

int WINAPI UnregisterExceptionHandler(void) { return DisarmCrashHandler(); }

void WINAPI SetLogFileA(const char* path) {
  ReplacePathSettingAnsi(TheCrashState.LogFilePath, TheCrashState.LogLock, path);
}

void WINAPI SetLogFileW(const wchar_t* path) {
  ReplacePathSetting(TheCrashState.LogFilePath, TheCrashState.LogLock,
                     reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetDumpDirectoryA(const char* path) {
  ReplacePathSettingAnsi(TheCrashState.DumpDirectory, TheCrashState.DumpLock, path);
}

void WINAPI SetDumpDirectoryW(const wchar_t* path) {
  ReplacePathSetting(TheCrashState.DumpDirectory, TheCrashState.DumpLock,
                     reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetMiniDumpType(DWORD type) {
  TakeLock(TheCrashState.DumpLock);
  TheCrashState.MiniDumpType = type;
  ReleaseLock(TheCrashState.DumpLock);
}

}  // extern "C"
