#include "fault_sites.h"

// Plain leaf functions in assembly, the argument in rcx as the x64 calling
// convention passes it: the compiler can neither move nor remove the
// faulting access, and its address is a label. Leaf functions that leave
// the stack alone need no unwind data.
asm(R"(
  .text
  .globl FaultingRead
  .globl FaultingReadInstruction
FaultingRead:
  movq %rcx, %rax
FaultingReadInstruction:
  movl (%rax), %eax
  ret

  .globl FaultingWrite
  .globl FaultingWriteInstruction
FaultingWrite:
  movq %rcx, %rax
FaultingWriteInstruction:
  movl $0x1234, (%rax)
  ret
)");
