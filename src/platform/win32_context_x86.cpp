#include "win32_platform.h"

// RtlCaptureContext on x86 takes the instruction and stack pointers and ebp
// from the frame that ebp points at, as they stand once the function that
// called it returns: so this function must have a frame of its own (the
// build compiles this file with frame pointers), and then RtlCaptureContext
// gives the context of this function's caller. The other registers it takes
// as they are, which this function does not change first. Reading the result
// after the call keeps the call from becoming a jump that leaves the frame.
uintptr_t CaptureContextOfCaller(CONTEXT& context) {
  RtlCaptureContext(&context);
  return context.Eip;
}
