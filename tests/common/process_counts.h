// What a thread or a stack that the module should have ended or released
// shows in: the process's threads, counted by Toolhelp, and its private
// address space.
#pragma once

#include <windows.h>

// The number of threads of the calling process; 0 when Toolhelp gives no
// snapshot (a process has at least the caller).
DWORD CountProcessThreads();

// The address space the process has reserved (committed or not) outside
// images and mapped files: where a thread's stack that is never released
// shows (PagefileUsage counts only its resident pages).
SIZE_T PrivateAddressSpace();
