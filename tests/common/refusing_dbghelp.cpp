// A stand-in for the platform's dbghelp.dll whose MiniDumpWriteDump writes
// the start of a dump and then fails, as a dump does that the platform
// refuses part way (Windows refuses a dump type it does not know, for one;
// Wine writes every type). A host that loads this file by its full path
// before the recorder has the recorder's import of dbghelp.dll bound to it,
// since the loader takes a module already loaded under the same name.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI
    MiniDumpWriteDump(HANDLE, DWORD, HANDLE file, DWORD, void*, void*, void*) {
  static const char start[] = "MDMP\x93\xA7\0\0 the start of a dump that never ends";
  DWORD written = 0;
  WriteFile(file, start, sizeof start, &written, nullptr);
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// The recorder's own symbol session, which this stand-in grants (and keeps
// nothing of), so that only the dump fails.
extern "C" __declspec(dllexport) BOOL WINAPI SymInitialize(HANDLE, const char*, BOOL) {
  return TRUE;
}
extern "C" __declspec(dllexport) BOOL WINAPI SymCleanup(HANDLE) { return TRUE; }
