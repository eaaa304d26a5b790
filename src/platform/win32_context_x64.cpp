#include "platform/win32_platform.h"

// RtlCaptureContext on x64 gives its caller's own context: this function's.
// One step of the unwinder, through this function's unwind data, makes it
// that of this function's caller, right after the call.
void CaptureContextOfCaller(CONTEXT& context) {
  RtlCaptureContext(&context);
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
  if (function == nullptr) {
    // A leaf: the return address is where the stack pointer points.
    // A context holds its addresses as integers.
    context.Rip =
        *reinterpret_cast<const DWORD64*>(context.Rsp);  // NOLINT(performance-no-int-to-ptr)
    context.Rsp += sizeof(DWORD64);
    return;
  }
  void* handlerData = nullptr;
  DWORD64 establisherFrame = 0;
  RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                   &establisherFrame, nullptr);
}

uintptr_t InstructionPointerOf(const CONTEXT& context) { return context.Rip; }
