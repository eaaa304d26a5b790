// Open handles of the process, counted by probing handle values: Wine's
// GetProcessHandleCount reports 0 whatever the process holds.
#pragma once

#include <windows.h>

// False when handle values run too high to count this way (the count would
// be slow and could miss handles); otherwise the count goes to `open`.
bool ProbeOpenHandles(DWORD* open);
