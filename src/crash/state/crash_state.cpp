#include "crash/state/crash_state.h"

CrashState TheCrashState;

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
