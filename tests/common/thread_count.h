// The threads of this process, counted from a system snapshot.
#pragma once

#include <windows.h>

// How many threads this process has now; 0 when the snapshot fails (a
// process counting itself has at least one).
DWORD CountThreadsOfThisProcess();
