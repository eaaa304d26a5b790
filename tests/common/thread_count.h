// The threads of the process, counted by Toolhelp: where a thread that the
// module should have ended shows.
#pragma once

#include <windows.h>

// The number of threads of the calling process; 0 when Toolhelp gives no
// snapshot (a process has at least the caller).
DWORD CountProcessThreads();
