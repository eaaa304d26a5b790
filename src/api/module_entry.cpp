// The module's own entry point. The module links no C runtime, so this is
// the first and only code that runs when the system loads and unloads it.
#include <windows.h>

#include "module_lifecycle.h"

extern "C" BOOL WINAPI CrashRecorderEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) AttachCrashRecorder();
  if (reason == DLL_PROCESS_DETACH) DetachCrashRecorder();
  return TRUE;
}
