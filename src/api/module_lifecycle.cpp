#include "api/module_lifecycle.h"

#include "crash/entry/handler_registration.h"
#include "crash/entry/unhandled_filter.h"
#include "crash/state/crash_state.h"
#include "crash/state/process_name_prefix_setup.h"
#include "platform/win32_platform.h"

namespace {

void ReleaseSetting(char16_t*& setting) {
  ReleaseMemory(setting);
  setting = nullptr;
}

}  // namespace

void AttachCrashRecorder() {
  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
  // Found here, under the loader lock that attach holds anyway: finding it
  // on the crash path would take that lock.
  FindMappedFileNameQuery();
}

void DetachCrashRecorder() {
  DisarmCrashHandler();
  ReleaseUnhandledFilterSlot();
  DeleteCrashStateLocks();
  ReleaseSetting(TheCrashState.ProcessNamePrefix);
  ReleaseSetting(TheCrashState.LogFilePath);
  ReleaseSetting(TheCrashState.DumpDirectory);
}

void LeaveCrashRecorderAtExit() {
  // The system has ended the report thread with the others: nothing is
  // handed over any more, and nothing waits for it or stops it.
  AtomicWrite(&TheCrashState.ProcessEnding, 1);
  AtomicWrite(&TheCrashState.ReportThreadReady, 0);
  DisarmCrashHandlerAtExit();
}
