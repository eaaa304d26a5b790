// The recorder's own dbghelp symbol session. Under Wine, MiniDumpWriteDump
// called through a process handle that has no session makes one for the
// dump with every module loaded into it, and ends it after, which costs many
// times the dump itself (docs/behaviour.md). Through a handle with a session
// of its own that holds no module it does neither. The handle is a duplicate, so that the
// session is keyed by a value that no host uses: a host's own
// SymInitialize(GetCurrentProcess(), ...), before or after, is a session
// apart.
#include "platform/win32_platform.h"

#include <dbghelp.h>

PlatformProcess OpenOwnSymbolSession() {
  HANDLE process = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  // No search path of ours and no module loaded: the dump reads the module
  // list from the process itself.
  if (!SymInitialize(process, nullptr, FALSE)) {
    CloseHandle(process);
    return nullptr;
  }
  return process;
}

void CloseOwnSymbolSession(PlatformProcess process) {
  SymCleanup(process);
  CloseHandle(process);
}
