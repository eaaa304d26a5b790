#include "fault_sites.h"

// Plain cdecl functions in assembly (x86: the argument on the stack): the compiler can neither move
// nor remove the faulting access, and its address is a label.
asm(R"(
  .text
  .globl _FaultingRead
  .globl _FaultingReadInstruction
_FaultingRead:
  movl 4(%esp), %eax
_FaultingReadInstruction:
  movl (%eax), %eax
  ret

  .globl _FaultingWrite
  .globl _FaultingWriteInstruction
_FaultingWrite:
  movl 4(%esp), %eax
_FaultingWriteInstruction:
  movl $0x1234, (%eax)
  ret
)");
