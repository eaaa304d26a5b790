#include "module_lifecycle.h"

#include "../crash/crash_state.h"
#include "../crash/handler_registration.h"
#include "../crash/process_name_prefix_setup.h"

namespace {

void ReleaseSetting(char16_t*& setting) {
  ReleaseMemory(setting);
  setting = nullptr;
}

}  // namespace

void AttachCrashRecorder() {
  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
}

void DetachCrashRecorder() {
  DisarmCrashHandler();
  DeleteCrashStateLocks();
  ReleaseSetting(TheCrashState.ProcessNamePrefix);
  ReleaseSetting(TheCrashState.LogFilePath);
  ReleaseSetting(TheCrashState.DumpDirectory);
}

void LeaveCrashRecorderAtExit() { DisarmCrashHandlerAtExit(); }
