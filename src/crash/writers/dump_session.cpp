#include "crash/writers/dump_session.h"

#include "crash/state/crash_state.h"

namespace {

// A dump in progress holds DumpLock as long as it takes (seconds for a
// full-memory dump, for ever for one that waits on a lock its own process
// holds). Arming or disarming waits that long at most, and then leaves the
// session as it is.
constexpr uint32_t kDumpLockBoundMs = 5000;

bool TakeDumpLockWithinBound() {
  const uint32_t start = MillisecondsTicks();
  while (!TryTakeLock(TheCrashState.DumpLock)) {
    if (MillisecondsTicks() - start >= kDumpLockBoundMs) return false;
    SleepMilliseconds(1);
  }
  return true;
}

}  // namespace

void RefreshDumpSession() {
  if (!TakeDumpLockWithinBound()) return;
  const bool wanted = IsCrashHandlerArmed();
  if (wanted && TheCrashState.DumpSession == nullptr) {
    // What dbghelp does inside the loader lock is not ours to know (Microsoft
    // warns against calls into other modules in a DllMain).
    if (LoaderLockOwnerThreadId() != CurrentThreadId()) {
      TheCrashState.DumpSession = OpenOwnSymbolSession();
    }
  } else if (!wanted && TheCrashState.DumpSession != nullptr) {
    // Inside the loader lock too (FreeLibrary's detach), or every load and
    // unload of the module would leave a session and a handle behind.
    CloseOwnSymbolSession(TheCrashState.DumpSession);
    TheCrashState.DumpSession = nullptr;
  }
  ReleaseLock(TheCrashState.DumpLock);
}
