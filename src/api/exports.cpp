// The seven functions that a host calls, each a door to one operation of the
// recorder; none reports anything beyond registration's 1 and 0. (Their
// names and ordinals: exports.list.)
#include ORVANTHEL_PUBLIC_HEADER
#include "../crash/handler_registration.h"
#include "settings.h"

extern "C" {

int WINAPI RegisterExceptionHandler(void) { return ArmCrashHandler(); }

int WINAPI UnregisterExceptionHandler(void) { return DisarmCrashHandler(); }

void WINAPI SetLogFileA(const char* path) { ReplaceLogFilePathAnsi(path); }

void WINAPI SetLogFileW(const wchar_t* path) {
  ReplaceLogFilePath(reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetDumpDirectoryA(const char* path) { ReplaceDumpDirectoryAnsi(path); }

void WINAPI SetDumpDirectoryW(const wchar_t* path) {
  ReplaceDumpDirectory(reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetMiniDumpType(DWORD type) { ReplaceMiniDumpType(type); }

}  // extern "C"
