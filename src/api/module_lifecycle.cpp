#include "api/module_lifecycle.h"

#include "crash/entry/handler_registration.h"
#include "crash/report_process/report_process.h"
#include "crash/state/crash_state.h"
#include "crash/state/process_name_prefix_setup.h"
#include "crash/state/upload_state.h"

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
  // A handler started while unarmed ends here too.
  StopReportProcess();
  DeleteCrashStateLocks();
  ReleaseSetting(TheCrashState.ProcessNamePrefix);
  ReleaseSetting(TheCrashState.LogFilePath);
  ReleaseSetting(TheCrashState.DumpDirectory);
  ReleaseSetting(TheCrashState.ReportProcessPath);
  ReleaseUploadSettings();
}

void LeaveCrashRecorderAtExit() {
  // The system has ended the report thread with the others: nothing is
  // handed over any more, and nothing waits for it or stops it.
  AtomicWrite(&TheCrashState.ProcessEnding, 1);
  AtomicWrite(&TheCrashState.ReportThreadReady, 0);
  // The handler ends by itself once this process has ended.
  AtomicWrite(&TheCrashState.ReportProcessReady, 0);
  DisarmCrashHandlerAtExit();
}
