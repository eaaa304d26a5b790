#include "api/module_lifecycle.h"

#include "crash/entry/handler_registration.h"
#include "crash/entry/unhandled_filter.h"
#include "crash/report_process/report_process.h"
#include "crash/state/crash_state.h"
#include "crash/state/loader_images.h"
#include "crash/state/process_name_prefix_setup.h"
#include "crash/state/upload_state.h"
#include "platform/win32_platform.h"

namespace {

void ReleaseSetting(char16_t*& setting) {
  ReleaseMemory(setting);
  setting = nullptr;
}

}  // namespace

// Loaded again after an unload that met a report: the state is as that
// unload left it, and the host's load holds the module now, so the
// reference that the unload kept goes (the one to dbghelp stands for this
// module's import of it from now on).
void AttachCrashRecorder() {
  if (AtomicRead(&TheCrashState.KeptAfterUnload) != 0) {
    AtomicWrite(&TheCrashState.KeptAfterUnload, 0);
    ReleaseModule(TheCrashState.KeptSelf);
    TheCrashState.KeptSelf = nullptr;
    TheCrashState.KeptDbghelp = nullptr;
    return;
  }
  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
  // Found here, under the loader lock that attach holds anyway: finding it
  // on the crash path would take that lock.
  FindMappedFileNameQuery();
  // The loader's notices, so that a record of format 1 need not ask the
  // kernel again for the name of a module it named before: registered here,
  // inside the loader lock, which registering takes.
  StartKeepingLoaderImages();
}

void DetachCrashRecorder() {
  if (!DisarmForUnload()) return;
  // Before the module's code goes, which the notices would call.
  StopKeepingLoaderImages();
  ReleaseUnhandledFilterSlot();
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
