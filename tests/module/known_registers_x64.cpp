#include "known_registers.h"

// Loads known values into all fifteen general registers but rsp, each with
// both halves different, and the flags; then writes to address 0x10. The
// prologue's unwind data lets stack walks and exception dispatch pass the
// frame; the flags are set with a push and pop that leave rsp as the
// prologue left it, and need no restoring (DF stays clear).
asm(R"(
    .text
    .globl RaiseAccessViolationWithKnownRegisters
    .def RaiseAccessViolationWithKnownRegisters; .scl 2; .type 32; .endef
    .seh_proc RaiseAccessViolationWithKnownRegisters
RaiseAccessViolationWithKnownRegisters:
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rsi
    .seh_pushreg %rsi
    pushq %rdi
    .seh_pushreg %rdi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $8, %rsp
    .seh_stackalloc 8
    .seh_endprologue
    pushq $0x8D7
    popfq
    movabsq $0xA1A2A3A4A5A6A7A8, %rax
    movabsq $0xB1B2B3B4B5B6B7B8, %rbx
    movabsq $0xC1C2C3C4C5C6C7C8, %rcx
    movabsq $0xD1D2D3D4D5D6D7D8, %rdx
    movabsq $0x5152535455565758, %rsi
    movabsq $0x0D1D2D3D4D5D6D7D, %rdi
    movabsq $0x6162636465666768, %rbp
    movabsq $0x8182838485868788, %r8
    movabsq $0x9192939495969798, %r9
    movabsq $0x1011121314151617, %r10
    movabsq $0x2122232425262728, %r11
    movabsq $0x3132333435363738, %r12
    movabsq $0x4142434445464748, %r13
    movabsq $0x7172737475767778, %r14
    movabsq $0xE1E2E3E4E5E6E7E8, %r15
    .globl FaultingInstruction
FaultingInstruction:
    movl %eax, 0x10
    .globl AfterFault
AfterFault:
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
    .seh_endproc
)");

bool HoldsKnownRegisters(const CONTEXT& c) {
  return c.Rax == 0xA1A2A3A4A5A6A7A8 && c.Rbx == 0xB1B2B3B4B5B6B7B8 &&
         c.Rcx == 0xC1C2C3C4C5C6C7C8 && c.Rdx == 0xD1D2D3D4D5D6D7D8 &&
         c.Rsi == 0x5152535455565758 && c.Rdi == 0x0D1D2D3D4D5D6D7D &&
         c.Rbp == 0x6162636465666768 && c.R8 == 0x8182838485868788 && c.R9 == 0x9192939495969798 &&
         c.R10 == 0x1011121314151617 && c.R11 == 0x2122232425262728 &&
         c.R12 == 0x3132333435363738 && c.R13 == 0x4142434445464748 &&
         c.R14 == 0x7172737475767778 && c.R15 == 0xE1E2E3E4E5E6E7E8 &&
         (c.EFlags & kKnownFlags) == kKnownFlags;
}

std::string DescribeKnownRegisters() {
  return "rax=a1a2a3a4a5a6a7a8\trbx=b1b2b3b4b5b6b7b8\trcx=c1c2c3c4c5c6c7c8\t"
         "rdx=d1d2d3d4d5d6d7d8\trsi=5152535455565758\trdi=0d1d2d3d4d5d6d7d\t"
         "rbp=6162636465666768\tr8=8182838485868788\tr9=9192939495969798\t"
         "r10=1011121314151617\tr11=2122232425262728\tr12=3132333435363738\t"
         "r13=4142434445464748\tr14=7172737475767778\tr15=e1e2e3e4e5e6e7e8";
}
