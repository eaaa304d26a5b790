// Real access violations at known instructions, so that a test can tell the
// faulting address in advance and step over the instruction afterwards.
#pragma once

#include <cstdint>

extern "C" {
// Reads the 32-bit value at `address` with one two-byte instruction,
// `mov (%eax), %eax` on x86 and `mov (%rax), %eax` on x64, at
// FaultingReadInstruction.
uint32_t FaultingRead(const void* address);
extern const char FaultingReadInstruction[];
constexpr uint32_t kFaultingReadLength = 2;

// Stores 0x1234 at `address` with the instruction at FaultingWriteInstruction.
void FaultingWrite(void* address);
extern const char FaultingWriteInstruction[];
}
