/*
 * Defines the shared crash state, and makes and frees its locks and event.
 */
#include "crash_state.h"

CrashState TheCrashState;

void CreateCrashStateLocks() {
  CreatePlatformLock(TheCrashState.LogLock);
  CreatePlatformLock(TheCrashState.DumpLock);
  CreatePlatformLock(TheCrashState.SettingsLock);
  TheCrashState.ReportEnded = CreateManualResetEvent(false);
  // May still be true from before an earlier delete; the event is new.
  TheCrashState.ReportEndedIsSet = false;
}

void DeleteCrashStateLocks() {
  DeletePlatformLock(TheCrashState.LogLock);
  DeletePlatformLock(TheCrashState.DumpLock);
  DeletePlatformLock(TheCrashState.SettingsLock);
  CloseEvent(TheCrashState.ReportEnded);
  // Null keeps later waits off the closed handle.
  TheCrashState.ReportEnded = nullptr;
}
