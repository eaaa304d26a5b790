#include "handler_registration.h"

#include "../platform/win32_platform.h"
#include "crash_handler.h"
#include "crash_state.h"
#include "report_thread.h"
#include "unhandled_filter.h"

namespace {

// Held in HandlerHandle while one thread is registering, so that a second
// thread that arms at the same moment sees "armed" and registers nothing:
// the address of an object of ours, which no handle of the system can be.
char RegisteringMarker;
constinit void* const kRegistering = &RegisteringMarker;

}  // namespace

int ArmCrashHandler() {
  if (CompareExchangePointer(&TheCrashState.HandlerHandle, kRegistering, nullptr) != nullptr) {
    return 0;
  }
  void* const handle = AddFirstVectoredHandler(CrashHandlerCallback);
  // A refusal leaves the handle null, so that a later call tries again.
  TheCrashState.HandlerHandle = handle;
  if (handle == nullptr) return 0;
  RefreshUnhandledFilter();
  RefreshReportThread();
  return 1;
}

namespace {

// Removes the registered handler: true when this caller did. Only the caller
// whose exchange succeeds removes it.
bool RemoveRegisteredHandler() {
  for (;;) {
    void* const handle = TheCrashState.HandlerHandle;
    if (handle == nullptr || handle == kRegistering) return false;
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
  return 1;
}

void DisarmCrashHandlerAtExit() { RemoveRegisteredHandler(); }

bool IsCrashHandlerArmed() {
  void* const handle = TheCrashState.HandlerHandle;
  return handle != nullptr && handle != kRegistering;
}
