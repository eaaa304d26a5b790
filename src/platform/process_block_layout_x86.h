// The offsets of loader_lock.cpp and thread_stack.cpp in a 32-bit process. The thread's
// environment block (TEB) points to the process's (PEB) after twelve
// pointers of reserved fields (winternl.h's TEB); the PEB points to the
// loader lock at 0xA0 (the _PEB type of ntdll's public symbols,
// "LoaderLock", as WinDbg's dt ntdll!_PEB shows it). The TEB's
// DeallocationStack is at 0xE0C (dt ntdll!_TEB). Wine keeps all three.
#pragma once

#include <cstdint>

constexpr uintptr_t kTebProcessEnvironmentBlock = 0x30;
constexpr uintptr_t kPebLoaderLock = 0xA0;
constexpr uintptr_t kTebDeallocationStack = 0xE0C;
