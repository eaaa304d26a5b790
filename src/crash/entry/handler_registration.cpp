#include "crash/entry/handler_registration.h"

#include "crash/entry/crash_handler.h"
#include "crash/entry/unhandled_filter.h"
#include "crash/report_process/report_process.h"
#include "crash/report_thread/report_thread.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/writers/dump_session.h"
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
  RefreshDumpSession();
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
  // The report thread ends first: its last dump is over before the session.
  RefreshReportThread();
  RefreshDumpSession();
  RefreshReportProcess(false);
  return 1;
}

void DisarmCrashHandlerAtExit() { RemoveRegisteredHandler(); }

// With the guard held, no report can start; the unhandled filter and the
// report thread then go as at any disarming. A report in progress may wait
// for the loader lock that the unload holds (a dump does), so it is not
// waited for: this module and dbghelp stay loaded under it instead, and it
// ends as it would have. The references are taken inside the loader lock,
// which the caller holds already.
bool DisarmForUnload() {
  RemoveRegisteredHandler();
  if (TakeReportGuardForUnload(static_cast<LONG>(CurrentThreadId()))) {
    RefreshUnhandledFilter();
    RefreshReportThread();
    RefreshDumpSession();
    RefreshReportProcess(false);
    EndReportWaitsForUnload();
    return true;
  }
  TheCrashState.KeptSelf = ReferenceModuleAt(&TheCrashState);
  TheCrashState.KeptDbghelp = ReferenceModuleNamed(u"dbghelp.dll");
  AtomicWrite(&TheCrashState.KeptAfterUnload, 1);
  RefreshUnhandledFilter();
  LeaveReportThreadToItsReport();
  return false;
}
