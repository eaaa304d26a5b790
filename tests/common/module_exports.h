// The module as a host loads it by path: LoadLibraryW, then each of the
// eleven exports looked up by name, which must be the same address as its
// ordinal, and nothing exported past ordinal 11.
#pragma once

#include <windows.h>

struct ModuleExports {
  HMODULE Module;
  int(WINAPI* Register)();
  int(WINAPI* Unregister)();
  void(WINAPI* SetLogFileA)(const char*);
  void(WINAPI* SetLogFileW)(const wchar_t*);
  void(WINAPI* SetDumpDirectoryA)(const char*);
  void(WINAPI* SetDumpDirectoryW)(const wchar_t*);
  void(WINAPI* SetMiniDumpType)(DWORD);
  int(WINAPI* SetDumpPolicy)(DWORD);
  int(WINAPI* SetDumpLimits)(DWORD, DWORD);
  int(WINAPI* SetRecordFormat)(DWORD);
  int(WINAPI* WriteReport)(DWORD);
};

// Null when the module is loaded and all is as above; otherwise what is
// wrong, for the caller's failure message. On failure `exports` may hold the
// module's handle (to unload it) but no export is to be called.
const char* LoadModuleExports(const wchar_t* path, ModuleExports& exports);
