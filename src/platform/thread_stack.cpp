// The calling thread's stack as its environment block (TEB) describes it,
// read with no call, so that it costs no stack of its own, which matters at a
// stack overflow: NT_TIB's StackLimit (winnt.h), the lowest committed address
// that the system moves down as the stack grows into its guard page, NT_TIB's
// StackBase, the top, and the TEB's DeallocationStack, the bottom of the
// stack's whole reservation.
#include "platform/process_block_layout.h"
#include "platform/win32_platform.h"

uintptr_t CommittedStackLimit() {
  const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  return reinterpret_cast<uintptr_t>(tib->StackLimit);
}

uintptr_t StackTop() {
  const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  return reinterpret_cast<uintptr_t>(tib->StackBase);
}

uintptr_t StackReservationBase() {
  const auto* teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
  return reinterpret_cast<uintptr_t>(*reinterpret_cast<void* const*>(teb + kTebDeallocationStack));
}
