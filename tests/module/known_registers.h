// A real access violation with known values in the registers, so that the
// driver can hold the record against what was loaded. The routine writes to
// address 0x10 at FaultingInstruction; a handler that moves the instruction
// pointer on to AfterFault lets it return. known_registers_x86.cpp and _x64.cpp
// hold the two routines; the build takes the one it targets.
#pragma once

#include <windows.h>

#include <string>

extern "C" void RaiseAccessViolationWithKnownRegisters();
extern "C" char FaultingInstruction[];
extern "C" char AfterFault[];

// The flags the routine sets: OF SF ZF AF PF CF, and bit 1 that always reads
// as set.
constexpr DWORD kKnownFlags = 0x8D7;

// True when `context` holds every value the routine loads.
bool HoldsKnownRegisters(const CONTEXT& context);

// What the routine loads, as tab-separated "name=hex" fields printed as the
// record prints them.
std::string DescribeKnownRegisters();
