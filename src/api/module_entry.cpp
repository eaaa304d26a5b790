// The module's own entry point. The module links no C runtime, so this is
// the first and only code that runs when the system loads and unloads it.
#include <windows.h>

#include "api/module_lifecycle.h"

// DLL_PROCESS_DETACH comes with lpReserved null from FreeLibrary (or a load
// that failed) and non-null when the process is ending.
extern "C" BOOL WINAPI CrashRecorderEntryPoint(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) AttachCrashRecorder();
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) DetachCrashRecorder();
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) LeaveCrashRecorderAtExit();
  return TRUE;
}
