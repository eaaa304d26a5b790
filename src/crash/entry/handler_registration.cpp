#include "crash/entry/handler_registration.h"

#include "crash/entry/crash_handler.h"
#include "crash/entry/unhandled_filter.h"
#include "crash/report_process/report_process.h"
#include "crash/report_thread/report_thread.h"
#include "crash/state/crash_state.h"
#include "platform/win32_platform.h"

int ArmCrashHandler() {
  if (CompareExchangePointer(&TheCrashState.HandlerHandle, kHandlerRegistering, nullptr) !=
      nullptr) {
    return 0;
  }
  void* const handle = AddFirstVectoredHandler(CrashHandlerCallback);
  // A refusal leaves the handle null, so that a later call tries again.
  TheCrashState.HandlerHandle = handle;
  if (handle == nullptr) return 0;
  RefreshUnhandledFilter();
  RefreshReportThread();
  RefreshReportProcess(true);
  return 1;
}

namespace {

// Removes the registered handler: true when this caller did. Only the caller
// whose exchange succeeds removes it.
bool RemoveRegisteredHandler() {
  for (;;) {
    void* const handle = TheCrashState.HandlerHandle;
    if (handle == nullptr || handle == kHandlerRegistering) return false;
    if (CompareExchangePointer(&TheCrashState.HandlerHandle, nullptr, handle) == handle) {
      RemoveVectoredHandler(handle);
      return true;
    }
  }
}

}  // namespace

int DisarmCrashHandler() {
  if (!RemoveRegisteredHandler()) return 0;
  RefreshUnhandledFilter();
  RefreshReportThread();
  RefreshReportProcess(false);
  return 1;
}

void DisarmCrashHandlerAtExit() { RemoveRegisteredHandler(); }
