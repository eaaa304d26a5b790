// The offsets of loader_lock.cpp and thread_stack.cpp in a 64-bit process, in the terms of
// process_block_layout_x86.h: twelve reserved pointers of 8 bytes before the
// TEB's ProcessEnvironmentBlock, the PEB's LoaderLock at 0x110, and the
// TEB's DeallocationStack at 0x1478.
#pragma once

#include <cstdint>

constexpr uintptr_t kTebProcessEnvironmentBlock = 0x60;
constexpr uintptr_t kPebLoaderLock = 0x110;
constexpr uintptr_t kTebDeallocationStack = 0x1478;
