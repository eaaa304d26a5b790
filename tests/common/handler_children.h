// The report process's handlers that a test host started, as the host sees
// them from outside: found by Toolhelp, held still, and ended.
#pragma once

#include <windows.h>

// The handler processes (executables named *.Handler.exe) whose parent is
// `parent`, and the id of the last one listed (0: none). Listed is false
// when Toolhelp gave no snapshot.
struct HandlerChildren {
  bool Listed;
  DWORD Count;
  DWORD LastId;
};
HandlerChildren FindHandlerChildren(DWORD parent);

// Suspends (or resumes) every thread of process `processId`: a handler held
// still takes no request and finishes no report until it is let go.
void HoldThreadsOf(DWORD processId, bool hold);
