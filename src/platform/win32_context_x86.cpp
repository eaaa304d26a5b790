#include "platform/win32_platform.h"

// RtlCaptureContext on x86 takes the instruction and stack pointers and ebp
// from the frame that ebp points at, as they stand once the function that
// called it returns: so this function must have a frame of its own (the
// build compiles this file with frame pointers), and then RtlCaptureContext
// gives the context of this function's caller. The other registers it takes
// as they are at its call, which is why this function does nothing but that
// call: it has no use for a register that its caller's context holds (with
// a result to read after the call, the compiler keeps the pointer in ebx or
// esi, and that register would be captured in its place). RtlCaptureContext
// pops its argument and this function does not, so the call stays a call.
void CaptureContextOfCaller(CONTEXT& context) { RtlCaptureContext(&context); }

uintptr_t InstructionPointerOf(const CONTEXT& context) { return context.Eip; }
