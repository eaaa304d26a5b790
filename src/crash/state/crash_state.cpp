#include "crash/state/crash_state.h"

#include "crash/pure/handover_section.h"
#include "platform/shared_fields.h"

CrashState TheCrashState;

// Any thread may look, the guard held or not: the mark is set only by the
// guard's holder, on a request that no handler behind would have been handed,
// and cleared only if it is still the one that was looked at.
bool ReportProcessBehind() {
  const LONG late = AtomicRead(&TheCrashState.HandoverLate);
  if (late == 0) return false;
  HandoverSection* const section = TheCrashState.Handover;
  if (section != nullptr && ReadShared(section->Answer.Finished) != late) return true;
  CompareExchange(&TheCrashState.HandoverLate, 0, late);
  return false;
}

void CreateCrashStateLocks() {
  CreatePlatformLock(TheCrashState.LogLock);
  CreatePlatformLock(TheCrashState.DumpLock);
  CreatePlatformLock(TheCrashState.SettingsLock);
  CreatePlatformLock(TheCrashState.ReportThreadLock);
  CreatePlatformLock(TheCrashState.ReportProcessLock);
  TheCrashState.ReportEnded = CreateManualResetEvent(false);
  TheCrashState.ReportEndedIsSet = false;
}

void DeleteCrashStateLocks() {
  DeletePlatformLock(TheCrashState.LogLock);
  DeletePlatformLock(TheCrashState.DumpLock);
  DeletePlatformLock(TheCrashState.SettingsLock);
  DeletePlatformLock(TheCrashState.ReportThreadLock);
  DeletePlatformLock(TheCrashState.ReportProcessLock);
  CloseEvent(TheCrashState.ReportEnded);
  TheCrashState.ReportEnded = nullptr;
}
