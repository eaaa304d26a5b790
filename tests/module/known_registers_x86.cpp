#include "known_registers.h"

// Loads known values into the six general registers and the flags (ebp
// keeps the frame), then writes to address 0x10.
asm(R"(
    .text
    .globl _RaiseAccessViolationWithKnownRegisters
_RaiseAccessViolationWithKnownRegisters:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    pushl $0x8D7
    popfl
    movl $0xA1A2A3A4, %eax
    movl $0xB1B2B3B4, %ebx
    movl $0xC1C2C3C4, %ecx
    movl $0xD1D2D3D4, %edx
    movl $0x51525354, %esi
    movl $0x0D1D2D3D, %edi
    .globl _FaultingInstruction
_FaultingInstruction:
    movl %eax, 0x10
    .globl _AfterFault
_AfterFault:
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

bool HoldsKnownRegisters(const CONTEXT& c) {
  return c.Eax == 0xA1A2A3A4 && c.Ebx == 0xB1B2B3B4 && c.Ecx == 0xC1C2C3C4 && c.Edx == 0xD1D2D3D4 &&
         c.Esi == 0x51525354 && c.Edi == 0x0D1D2D3D && (c.EFlags & kKnownFlags) == kKnownFlags;
}

std::string DescribeKnownRegisters() {
  return "eax=a1a2a3a4\tebx=b1b2b3b4\tecx=c1c2c3c4\tedx=d1d2d3d4\tesi=51525354\tedi=0d1d2d3d";
}
