#include "crash_state.h"

CrashState TheCrashState;

void CreateCrashStateLocks() {
  CreatePlatformLock(TheCrashState.LogLock);
  CreatePlatformLock(TheCrashState.DumpLock);
  TheCrashState.ReportEnded = CreateManualResetEvent(false);
  TheCrashState.ReportEndedIsSet = false;
}

void DeleteCrashStateLocks() {
  DeletePlatformLock(TheCrashState.LogLock);
  DeletePlatformLock(TheCrashState.DumpLock);
  CloseEvent(TheCrashState.ReportEnded);
  TheCrashState.ReportEnded = nullptr;
}
