// The two offsets of loader_lock.cpp in a 64-bit process, in the terms of
// process_block_layout_x86.h: twelve reserved pointers of 8 bytes before the
// TEB's ProcessEnvironmentBlock, and the PEB's LoaderLock at 0x110.
#pragma once

#include <cstdint>

constexpr uintptr_t kTebProcessEnvironmentBlock = 0x60;
constexpr uintptr_t kPebLoaderLock = 0x110;
