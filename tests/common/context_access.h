// What the Windows tests read and set in a CONTEXT, under one name for every
// architecture: the instruction and stack pointers, the accumulator (eax or
// rax), a crafted register set, and the crash record an independent
// formatter prints for a context. context_access_x86.cpp and _x64.cpp hold
// the two register sets; the build takes the one it targets.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

uintptr_t InstructionPointer(const CONTEXT& context);
void SetInstructionPointer(CONTEXT& context, uintptr_t value);
uintptr_t StackPointer(const CONTEXT& context);
void SetStackPointer(CONTEXT& context, uintptr_t value);
uintptr_t Accumulator(const CONTEXT& context);
void SetAccumulator(CONTEXT& context, uintptr_t value);

// Makes the thread go on in `function`, as if called there (on x64 with the
// stack aligned as a call leaves it). The function must never return.
void ContinueInFunction(CONTEXT& context, void(WINAPI* function)());

// Fills every register that the record prints with a value of its own that
// `seed` shifts, the stack pointer with `stackPointer`, and the selector
// fields with junk above their 16 bits where the architecture's fields have
// room for it.
void FillCraftedRegisters(CONTEXT& context, uint32_t seed, uintptr_t stackPointer);

// The record of this architecture for the exception, as the reference
// formatter prints it.
std::string ReferenceRecordOf(const SYSTEMTIME& time, DWORD processId, DWORD threadId,
                              const EXCEPTION_RECORD& record, const CONTEXT& context);

// The lines of one record of this architecture.
constexpr int kRecordLinesX86 = 5;
constexpr int kRecordLinesX64 = 10;
int RecordLineCount();

// A register or address in hex as the record prints it: 8 digits on x86,
// 16 on x64.
std::string RecordHex(uintptr_t value);

// The registers as the record names and prints them, tab-separated
// "name=hex" fields, for the summaries that test hosts hand their drivers.
std::string DescribeRegisters(const CONTEXT& context);
