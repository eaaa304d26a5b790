// The handler's own entry point: it links no C runtime, so this is the first
// and only code of its own that runs.
#include "handler/handler_loop.h"
#include "handler/handler_session.h"
#include "handler/handler_start.h"
#include "platform/handler_platform.h"
#include "upload/upload_command.h"

extern "C" void WINAPI HandlerEntryPoint() {
  // The command line that sends what is pending, from an installer or a
  // scheduled task; every other line is the host's, or refused.
  const char16_t* const line = OwnCommandLine();
  if (IsUploadCommandLine(line)) EndOwnProcess(static_cast<uint32_t>(RunUploadCommandLine(line)));
  const uint32_t refused = StartHandler();
  EndOwnProcess(refused != kHandlerEnded ? refused : RunHandlerLoop());
}
