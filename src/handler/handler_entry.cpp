// The handler's own entry point: it links no C runtime, so this is the first
// and only code of its own that runs.
#include "handler/handler_loop.h"
#include "handler/handler_session.h"
#include "handler/handler_start.h"
#include "platform/handler_platform.h"

extern "C" void WINAPI HandlerEntryPoint() {
  const uint32_t refused = StartHandler();
  EndOwnProcess(refused != kHandlerEnded ? refused : RunHandlerLoop());
}
