#include "crash_state.h"

CrashState TheCrashState;

void CreateCrashStateLocks() {
  CreatePlatformLock(TheCrashState.GuardLock);
  CreatePlatformLock(TheCrashState.LogLock);
  CreatePlatformLock(TheCrashState.DumpLock);
}

void DeleteCrashStateLocks() {
  DeletePlatformLock(TheCrashState.GuardLock);
  DeletePlatformLock(TheCrashState.LogLock);
  DeletePlatformLock(TheCrashState.DumpLock);
}
